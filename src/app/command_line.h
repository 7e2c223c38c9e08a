#pragma once
// Tarnwick's command line, judged whole before any application object exists, so that it
// is answered the same way with or without a display: --help and --version anywhere on
// the line; the window-less pass's options with --batch (batch_pass.h); for the window,
// every other option is refused and an argument that is no option passed over with a
// warning. The window system's own options (-platform, -style, -display and the like) are
// left to the QApplication.

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Exit code for a command line the program does not understand (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// The --help text: what the program does, its options, where its settings are read from
// (the store's folder as it resolves now) and how to get a sample installation.
[[nodiscard]] QString helpText();

// Looks at the raw command line (program name first) for --help/-h and --version/-v,
// anywhere on the line. When either is there, writes the help text (the window-less pass's
// with --batch) or "Tarnwick <version>" to stdout and returns 0, the exit code then due;
// otherwise returns nothing and writes nothing. Needs no application object.
[[nodiscard]] std::optional<int> answerInfoOptions(const QStringList& arguments);

// Judges the raw command line of the window (program name first) before any application
// object exists, so that it is answered the same way with or without a display. The window
// system's own options are passed over (the QApplication takes them). An option the program
// does not know, or one of the window-less pass's without --batch, writes a one-line error
// naming it and a pointer to --help to stderr and returns kExitUsage. An argument that is no
// option is passed over with a warning on stderr: a launcher may add a file or a URL.
[[nodiscard]] std::optional<int> refuseWindowCommandLine(const QStringList& arguments);

}  // namespace app
