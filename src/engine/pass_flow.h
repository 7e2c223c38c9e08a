#pragma once
// The run flow of one pass, after the screen has checked its fields and built the Pass:
// clear the message area, copy and tidy the databases, archive the PDF files, and — when
// the databases were chosen and the copy was not refused — announce the second stage,
// start it with the save year and end the program at once.
//
// The flow talks to the operator only through the shell, so the screen and a pass
// without a window run the same code.

#include "engine/archive_engine.h"
#include "engine/pass.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace engine {

// Starts a program without waiting; returns whether it started.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

// The second stage: `AppPath` + "Tarnwick2", with the save year as its one argument.
struct HandOff {
    QString program;
    QStringList arguments;
};
[[nodiscard]] HandOff handOffFor(const QString& appPath, const Pass& pass);

// Runs `pass`. Returns when the program stays open; ends the program (Shell::endNow)
// after the hand-off.
void runPass(const Pass& pass, PassSteps& steps, ui::Shell& shell, const QString& appPath,
             const Launcher& launch);

}  // namespace engine
