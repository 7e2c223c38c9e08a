#pragma once
// Tarnwick's command line, judged whole before any application object exists
// (platform/ui/program.h), so that it is answered the same way with or without a display:
// --help and --version anywhere on the line; the window-less pass's options with --batch
// (batch_pass.h); for the window, every other option is refused and an argument that is no
// option passed over with a warning. The window system's own options (-platform, -style,
// -display and the like) are left to the QApplication.

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The --help text: what the program does, its options, where its settings are read from
// (the store's folder as it resolves now) and how to get a sample installation.
[[nodiscard]] QString helpText();

// The --help text for the raw command line: the window-less pass's with --batch.
[[nodiscard]] QString helpFor(const QStringList& arguments);

// Judges the command line of the window (program name first, the window system's own
// options taken out): an option the program does not know, or one of the window-less
// pass's without --batch, is named in the error returned. An argument that is no option is
// passed over with a warning on stderr: a launcher may add a file or a URL.
[[nodiscard]] std::optional<QString> windowCommandLineFault(const QStringList& arguments);

}  // namespace app
