// Tarnwick2: the second stage. Tarnwick starts it as "Tarnwick2 YEAR" once the year's
// database copies are saved; it compacts them and packs them into the year's archive
// (second_stage.h), in a small window or, with --batch, without one. --help and --version
// answer without a window (command_line.h).

#include "common/version.h"
#include "platform/process/stop_signals.h"
#include "platform/store/settings_store.h"
#include "platform/ui/runtime.h"
#include "platform/ui/shell.h"
#include "platform/ui/window_system_options.h"
#include "stage2/batch.h"
#include "stage2/command_line.h"
#include "stage2/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <exception>

namespace {

QStringList rawArguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

settings::Settings loadSettings() {
    return settings::Set_Load(store::SettingsStore(store::SettingsStore::defaultRoot(),
                                                   store::SettingsStore::siteRoots()),
                              QCoreApplication::applicationDirPath());
}

stage2::Request requestFor(const stage2::CommandLine& line) {
    stage2::Request request;
    request.year = line.year;
    request.wait = std::chrono::seconds(line.waitSeconds);
    return request;
}

int batch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    const auto parsed = stage2::parseCommandLine(QCoreApplication::arguments());
    if (const auto* error = std::get_if<QString>(&parsed)) return stage2::refuse(*error);
    const auto& line = std::get<stage2::CommandLine>(parsed);
    // Started alone or by the first stage (which passes its own stop signals on): a stop
    // signal ends the run at its next safe point, and a closed pipe is a write error.
    process::installStopSignals();
    return stage2::runBatch(requestFor(line), loadSettings(), line.yes, stdout, stderr,
                            ::isatty(STDERR_FILENO) == 1);
}

int window(int argc, char** argv) {
    // Refused before the window system starts where its options cannot be the cause, so
    // that a wrong command line is told so also without a display.
    if (const auto error = stage2::refusalBeforeWindowSystem(rawArguments(argc, argv)))
        return stage2::refuse(*error);
    if (const auto reason = ui::noDisplayReason(rawArguments(argc, argv))) {
        std::fputs(("Tarnwick2: " + *reason + ".\nWithout a window: Tarnwick2 --batch YEAR\n")
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return ui::kExitFailed;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    const auto parsed = stage2::parseCommandLine(QApplication::arguments());
    if (const auto* error = std::get_if<QString>(&parsed)) return stage2::refuse(*error);
    const auto& line = std::get<stage2::CommandLine>(parsed);
    ui::applyLook(app);

    const settings::Settings settings = loadSettings();
    stage2::Stage2Window w(line.year);
    w.show();
    // The run starts once the window is on screen; it yields to the window system meanwhile.
    // Nothing may leave the event loop by an exception: an unexpected one is shown instead.
    bool stopped = false;
    QTimer::singleShot(0, &w, [&] {
        try {
            (void)w.run(requestFor(line), settings);
        } catch (const std::exception& e) {
            stopped = true;
            w.setMessage(QStringLiteral("Tarnwick2: stopped by an unexpected error: ") +
                         QString::fromLocal8Bit(e.what()));
        }
    });
    const int status = app.exec();
    if (stopped) return ui::kExitFatal;
    return status != 0 ? status : w.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: a closed 0, 1 or 2 would make it a standard stream.
    process::guardStandardStreams();
    // Before any application object: these answer without a display.
    const QStringList raw = rawArguments(argc, argv);
    if (auto code = stage2::answerInfoOptions(raw)) return *code;
    try {
        return stage2::wantsBatch(raw) ? batch(argc, argv) : window(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tarnwick2: stopped by an unexpected error: %s\n", e.what());
        return ui::kExitFatal;
    }
}
