#pragma once
// Tarnwick2's command line:
//
//   Tarnwick2 [--batch [--yes]] [--wait SECONDS] YEAR
//   Tarnwick2 --help | --version
//
// YEAR is the save year, four digits (Tarnwick starts the program with exactly that).
// The command line is judged whole before any window system is touched
// (platform/ui/program.h): --help and --version work without a display, and a command line
// that is not understood is refused with a line naming what is wrong and exit status
// ui::kExitUsage.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace stage2 {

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

// Whether the raw command line asks for the window-less run (so that no window system is
// started for it).
[[nodiscard]] bool wantsBatch(const QStringList& arguments);

// Reads the whole command line (program name first, the window system's own options
// already taken). An error names what is wrong.
[[nodiscard]] std::variant<CommandLine, QString> parseCommandLine(const QStringList& arguments);

}  // namespace stage2
