#include "platform/ui/program.h"

#include "platform/process/stop_signals.h"
#include "platform/ui/command_line.h"
#include "platform/ui/runtime.h"
#include "platform/ui/shell.h"
#include "platform/ui/window_system_options.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace ui {
namespace {

int runBatch(int argc, char** argv, const Program& program, const QStringList& raw) {
    const Program::Judged judged = program.batch(raw);
    if (const auto* error = std::get_if<QString>(&judged))
        return refuseUsage(program.name, *error, program.batchTry);
    // A QCoreApplication is enough: no display is touched.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(program.version);
    // Started alone, by a timer or by the first stage (which passes its own stop signals
    // on): a stop signal ends the run at its next safe point, and a closed pipe is a write
    // error.
    process::installStopSignals();
    return std::get<std::function<int()>>(judged)();
}

int runWindow(int argc, char** argv, const Program& program, const QStringList& raw) {
    const Program::Judged judged = program.window(withoutWindowSystemOptions(raw));
    if (const auto* error = std::get_if<QString>(&judged))
        return refuseUsage(program.name, *error, program.windowTry);
    // The window system would abort the program without a display: said in one line, with
    // the way to a run that needs none.
    if (const auto reason = noDisplayReason(raw)) {
        writeText(stderr, program.name + QStringLiteral(": ") + *reason + QStringLiteral(".\n") +
                              program.noWindowWay + u'\n');
        return kExitFailed;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(program.version);
    applyLook(app);
    if (!program.desktopFile.isEmpty()) applyIdentity(app, program.name, program.desktopFile);
    return std::get<std::function<int()>>(judged)();
}

}  // namespace

int runProgram(int argc, char** argv, const Program& program) {
    // Before anything opens a file: a closed 0, 1 or 2 would make it a standard stream.
    process::guardStandardStreams();
    const QStringList raw = rawArguments(argc, argv);
    if (auto code = answerInfoOptions(program.name, program.version, raw,
                                      [&] { return program.helpText(raw); }))
        return *code;
    try {
        if (program.ownRun)
            if (auto code = program.ownRun(raw)) return *code;
        if (program.wantsBatch(raw)) return runBatch(argc, argv, program, raw);
        return runWindow(argc, argv, program, raw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: stopped by an unexpected error: %s\n",
                     program.name.toLocal8Bit().constData(), e.what());
        return kExitFatal;
    }
}

}  // namespace ui
