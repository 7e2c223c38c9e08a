#pragma once
// Tarnwick2's command line:
//
//   Tarnwick2 [--batch [--yes]] [--wait SECONDS] YEAR
//   Tarnwick2 --help | --version
//
// YEAR is the save year, four digits (Tarnwick starts the program with exactly that).
// --help and --version are answered on the terminal before any window system is touched,
// so they work without a display; a command line that is not understood is refused with
// a line naming what is wrong and exit status kExitUsage.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace stage2 {

// Exit status for a command line the program does not understand (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;
// How long the program waits for the copies when --wait does not say.
inline constexpr int kDefaultWaitSeconds = 30;
inline constexpr int kMaxWaitSeconds = 3600;

struct CommandLine {
    int year = 0;
    bool batch = false;  // no window: progress on stderr, the summary on stdout
    bool yes = false;    // --batch only: answer Yes to the question about another year's copies
    int waitSeconds = kDefaultWaitSeconds;
};

// The --help text: what the program does, the command line, the archive's name and its
// generations, the exit statuses and where the settings are read from.
[[nodiscard]] QString helpText();

// Answers --help/-h or --version/-v on the raw command line (program name first): writes
// the help text or "Tarnwick2 <version>" to stdout and returns 0. Otherwise returns
// nothing and writes nothing. Needs no application object.
[[nodiscard]] std::optional<int> answerInfoOptions(const QStringList& arguments);

// Whether the raw command line asks for the window-less run (so that no window system is
// started for it).
[[nodiscard]] bool wantsBatch(const QStringList& arguments);

// A fault of the raw command line, judged before any window system is started (its own
// options passed over), so that it is refused the same way with or without a display.
// nullopt: nothing to refuse.
[[nodiscard]] std::optional<QString> refusalBeforeWindowSystem(const QStringList& arguments);

// Reads the whole command line (program name first, the window system's own options
// already taken). An error names what is wrong.
[[nodiscard]] std::variant<CommandLine, QString> parseCommandLine(const QStringList& arguments);

// Writes the error with a pointer to --help to stderr and returns kExitUsage.
[[nodiscard]] int refuse(const QString& error);

}  // namespace stage2
