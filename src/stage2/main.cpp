// Tarnwick2: the second stage. Tarnwick starts it as "Tarnwick2 YEAR" once the year's
// database copies are saved; it compacts them and packs them into the year's archive
// (second_stage.h), in a small window or, with --batch, without one. --help and --version
// answer without a window (command_line.h). The order in which the command line is judged
// is platform/ui/program.h's.

#include "common/version.h"
#include "platform/store/settings_store.h"
#include "platform/ui/program.h"
#include "platform/ui/shell.h"
#include "stage2/batch.h"
#include "stage2/command_line.h"
#include "stage2/texts.h"
#include "stage2/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <exception>

namespace {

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

int runBatch(const stage2::CommandLine& line) {
    return stage2::runBatch(requestFor(line), loadSettings(), line.yes, stdout, stderr,
                            ::isatty(STDERR_FILENO) == 1);
}

int runWindow(const stage2::CommandLine& line) {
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
    const int status = QApplication::exec();
    if (stopped) return ui::kExitFatal;
    return status != 0 ? status : w.exitCode();
}

// The command line read whole, leading to `run`.
ui::Program::Judged judged(const QStringList& arguments,
                           int (*run)(const stage2::CommandLine& line)) {
    auto parsed = stage2::parseCommandLine(arguments);
    if (auto* error = std::get_if<QString>(&parsed)) return *error;
    return [line = std::get<stage2::CommandLine>(parsed), run] { return run(line); };
}

}  // namespace

int main(int argc, char** argv) {
    ui::Program program;
    program.name = stage2::programTitle();
    program.version = QLatin1String(common::programVersion());
    program.helpText = [](const QStringList&) { return stage2::helpText(); };
    program.wantsBatch = stage2::wantsBatch;
    program.batch = [](const QStringList& arguments) { return judged(arguments, runBatch); };
    program.batchTry = QStringLiteral("Tarnwick2 --help");
    program.window = [](const QStringList& arguments) { return judged(arguments, runWindow); };
    program.windowTry = program.batchTry;
    program.noWindowWay = QStringLiteral("Without a window: Tarnwick2 --batch YEAR");
    return ui::runProgram(argc, argv, program);
}
