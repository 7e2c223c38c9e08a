// Tarnwick: puts one year of the receipt system away. Starting the program loads its one
// screen; the program ends when the screen is closed or a pass hands over to the
// second-stage program. --help and --version answer without a window (command_line.h).

#include "app/command_line.h"
#include "batch/batch_pass.h"
#include "common/version.h"
#include "console/frm_db_bk.h"
#include "getback/get_back.h"
#include "platform/process/stop_signals.h"
#include "platform/ui/runtime.h"
#include "platform/ui/window_system_options.h"

#include <QApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace {

QStringList rawArguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// The summary could not be written (a closed pipe, a full disk): said on stderr, and the
// pass does not end as done.
int checkedOutput(int code) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
    const int err = errno;
    std::fprintf(stderr, "Tarnwick: cannot write the summary to standard output: %s\n",
                 std::strerror(err));
    return code == ui::kExitDone ? ui::kExitFailed : code;
}

}  // namespace

// The pass without a window: a QCoreApplication is enough, no display is touched.
int runBatch(int argc, char** argv, const batch::Options& options) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    batch::Environment env;
    env.storeRoot = store::SettingsStore::defaultRoot();
    env.programFolder = QCoreApplication::applicationDirPath();
    ui::BatchShell shell(batch::shellConfig(options.yes));
    // A pass that ends the program at once (the hand-off) is checked the same way.
    shell.endHook = [](int code) {
        std::fflush(nullptr);
        std::_Exit(checkedOutput(code));
    };
    process::installStopSignals();
    return checkedOutput(batch::runBatch(options, env, shell));
}

int main(int argc, char** argv) {
    // The whole command line is judged before any application object exists: the window
    // system's needs a display, and a wrong command line must be told so without one too.
    // Before anything opens a file: a closed 0, 1 or 2 would make it a standard stream.
    process::guardStandardStreams();
    const QStringList raw = rawArguments(argc, argv);
    if (auto code = app::answerInfoOptions(raw)) return *code;
    if (getback::wantsGetBack(raw))
        return getback::runGetBack(raw, store::SettingsStore::defaultRoot(),
                                   getback::programFolder());
    if (batch::wantsBatch(raw)) {
        const auto parsed = batch::parseOptions(raw);
        if (const auto* error = std::get_if<QString>(&parsed)) {
            std::fputs(("Tarnwick: " + *error + "\nTry 'Tarnwick --batch --help'.\n")
                           .toLocal8Bit()
                           .constData(),
                       stderr);
            return app::kExitUsage;
        }
        return runBatch(argc, argv, std::get<batch::Options>(parsed));
    }
    if (auto code = app::refuseWindowCommandLine(raw)) return *code;
    // The window system would abort the program without a display: said in one line, with
    // the way to a pass that needs none.
    if (const auto reason = ui::noDisplayReason(raw)) {
        std::fputs(("Tarnwick: " + *reason +
                    ".\nA pass without the window: Tarnwick --batch --year YEAR --db --pdf\n")
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return ui::kExitFailed;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    ui::applyLook(app);
    ui::applyIdentity(app, QStringLiteral("Tarnwick"), QStringLiteral("tarnwick"));

    console::Environment env;
    env.programFolder = QCoreApplication::applicationDirPath();
    env.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();

    console::frmDbBk screen(std::move(env));
    screen.Form_Load();
    screen.show();
    const int status = app.exec();
    return status != 0 ? status : screen.exitCode();
}
