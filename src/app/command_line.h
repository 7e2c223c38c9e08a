#pragma once
// Tarnwick's command line. --help and --version are answered on the terminal before any
// window system is touched, so they work without a display; every other option or
// argument is refused, once the QApplication has taken the window system's own options
// (-platform, -style, -display and the like).

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Exit code for a command line the program does not understand (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// The --help text: what the program does, its options, where its settings are read from
// (the store's folder as it resolves now) and how to get a sample installation.
[[nodiscard]] QString helpText();

// Looks at the raw command line (program name first) for --help/-h and --version/-v. When
// either is there, writes the help text or "Tarnwick <version>" to stdout and returns 0,
// the exit code then due; otherwise returns nothing and writes nothing. Needs no
// application object. Other options are not judged here (see refuseLeftovers).
[[nodiscard]] std::optional<int> answerInfoOptions(const QStringList& arguments);

// Judges what is left of the command line (program name first) after the QApplication
// took its own options: nothing left returns nothing; anything else writes an error that
// names it and points to --help to stderr and returns kExitUsage.
[[nodiscard]] std::optional<int> refuseLeftovers(const QStringList& arguments);

}  // namespace app
