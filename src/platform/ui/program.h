#pragma once
// The main() of a program with a window and a run without one (Tarnwick, Tarnwick2). Each
// program says what is its own; the order is the same for both:
//   1. descriptors 0, 1 and 2 guarded (before anything opens a file);
//   2. --help and --version answered anywhere on the line (no application object, so no
//      display is needed);
//   3. a run of the program's own that takes the command line first (Tarnwick's --check and
//      --find);
//   4. the run without a window: its command line judged whole (a fault: exit kExitUsage),
//      then a QCoreApplication, the stop signals installed, the run;
//   5. the window: its command line judged without the window system's options (a fault:
//      exit kExitUsage), refused in one line when no display can be opened (kExitFailed,
//      where the window system would abort), then a QApplication with the program's look,
//      version and identity, the window.
// The command line is judged whole before any application object exists, so that it is
// answered the same way with or without a display. An exception that nothing caught ends
// the program with one line on stderr and kExitFatal.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace ui {

struct Program {
    // What a judged command line leads to: the run (it returns the exit status), or what is
    // wrong with the command line.
    using Judged = std::variant<std::function<int()>, QString>;

    QString name;     // "Tarnwick2": the start of its messages, the answer to --version
    QString version;  // "1.2.0"
    // The --help text for the command line (program name first).
    std::function<QString(const QStringList& arguments)> helpText;
    // A run that takes the command line before the others: its exit status, or nothing when
    // the line is not for it. May be empty.
    std::function<std::optional<int>(const QStringList& arguments)> ownRun;

    // Whether the raw command line asks for the run without a window.
    std::function<bool(const QStringList& arguments)> wantsBatch;
    // Judges the raw command line of the run without a window.
    std::function<Judged(const QStringList& arguments)> batch;
    QString batchTry;  // the command a refusal points to: "Tarnwick --batch --help"

    // Judges the command line of the window, the window system's own options taken out.
    std::function<Judged(const QStringList& arguments)> window;
    QString windowTry;    // the command a refusal points to: "Tarnwick --help"
    QString noWindowWay;  // said after "no display": the way to a run that needs none
    // The desktop entry the window belongs to (applyIdentity, the program's name as the
    // class); empty: none.
    QString desktopFile;
};

// Runs `program` on the process's command line and returns its exit status.
[[nodiscard]] int runProgram(int argc, char** argv, const Program& program);

}  // namespace ui
