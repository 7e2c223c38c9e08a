#pragma once
// The options the window system takes for itself from a program's command line (-platform,
// -style, -display, -reverse and the like). The programs judge their own command line
// before any application object exists, so that a wrong one is refused the same way with
// or without a display; they pass over these, which the QApplication takes later.

#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

// `arguments` (program name first) without the window system's own options and their
// values, with one dash or two (-style fusion, --style fusion, and -style=fusion as Qt
// takes it).
[[nodiscard]] QStringList withoutWindowSystemOptions(const QStringList& arguments);

// Why the window cannot open: the platform taken (the -platform option, else
// $QT_QPA_PLATFORM, else the default) is X11 or Wayland and neither a display is named
// (-display) nor DISPLAY or WAYLAND_DISPLAY set; there the window system would abort the
// program. Empty when a window can be tried, or another platform (offscreen, vnc, ...) was
// chosen, which the window system judges itself.
[[nodiscard]] std::optional<QString> noDisplayReason(const QStringList& arguments);

}  // namespace ui
