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
int runBatch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(batch::batchHelp().toLocal8Bit().constData(), stdout);
        return 0;
    }
    const auto parsed = batch::parseOptions(arguments);
    if (const auto* error = std::get_if<QString>(&parsed)) {
        std::fputs(("Tarnwick: " + *error + "\nTry 'Tarnwick --batch --help'.\n")
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return app::kExitUsage;
    }
    const batch::Options& options = std::get<batch::Options>(parsed);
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
    // Before anything opens a file: a closed 0, 1 or 2 would make it a standard stream.
    process::guardStandardStreams();
    if (getback::wantsGetBack(rawArguments(argc, argv)))
        return getback::runGetBack(rawArguments(argc, argv), store::SettingsStore::defaultRoot(),
                                   getback::programFolder());
    if (batch::wantsBatch(rawArguments(argc, argv))) return runBatch(argc, argv);
    // Before the QApplication: it needs a display, and these two must answer without one.
    if (auto code = app::answerInfoOptions(rawArguments(argc, argv))) return *code;

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    if (auto code = app::refuseLeftovers(QApplication::arguments())) return *code;
    ui::applyLook(app);

    console::Environment env;
    env.programFolder = QCoreApplication::applicationDirPath();
    env.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();

    console::frmDbBk screen(std::move(env));
    screen.Form_Load();
    screen.show();
    const int status = app.exec();
    return status != 0 ? status : screen.exitCode();
}
