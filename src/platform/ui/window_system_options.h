#pragma once
// The options the window system takes for itself from a program's command line (-platform,
// -style, -display, -reverse and the like). The programs judge their own command line
// before any application object exists, so that a wrong one is refused the same way with
// or without a display; they pass over these, which the QApplication takes later.

#include <QStringList>

namespace ui {

// `arguments` (program name first) without the window system's own options and their
// values, with one dash or two (-style fusion, --style fusion, and -style=fusion as Qt
// takes it).
[[nodiscard]] QStringList withoutWindowSystemOptions(const QStringList& arguments);

}  // namespace ui
