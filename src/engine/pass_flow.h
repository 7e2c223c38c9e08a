#pragma once
// The run flow of one pass, after the screen has checked its fields and built the Pass:
// take the installation's pass lock, clear the message area, copy and tidy the databases,
// archive the PDF files and tell the operator how that went, and — when the databases were
// chosen and the copy was not refused — close the copies, announce the second stage, start
// it with the save year and end the program at once.
//
// The flow talks to the operator only through the shell, so the screen and a pass
// without a window run the same code.

#include "engine/archive_engine.h"
#include "engine/backup_layout.h"
#include "engine/pass.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace engine {

// Starts a program without waiting; returns whether it started.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

// The second stage, with the save year as its one argument: `AppPath` + "Tarnwick2" (AppPath
// "\" or "/" alone meaning the program's folder); when there is no such file, the Tarnwick2
// installed beside this program. Always an absolute path: never looked up through PATH.
struct HandOff {
    QString program;
    QStringList arguments;
};
[[nodiscard]] HandOff handOffFor(const QString& appPath, const QString& programFolder,
                                 const Pass& pass);

// What the flow works with besides the pass.
struct PassContext {
    PassSteps& steps;
    ui::Shell& shell;
    QString appPath;
    QString programFolder;  // the running program's folder, without a trailing separator
    Launcher launch;
    BackupLayout layout;
    fsys::FileSystem& fs;
    // When `launch` waits for the second stage: its exit status once it ended (nothing when
    // it did not start). The pass's outcome, summary and log entry then cover both
    // programs. Empty: the second stage carries on alone, as from the window.
    std::function<std::optional<int>()> secondStageStatus = {};
};

// Runs `pass`. When the program stays open, returns its exit status (ui::kExitDone,
// kExitFailed or kExitRefused); after the hand-off it ends the program (Shell::endNow)
// and does not return.
[[nodiscard]] int runPass(const Pass& pass, const PassContext& context);

}  // namespace engine
