// Tarnwick: puts one year of the receipt system away. Starting the program loads its one
// screen; the program ends when the screen is closed or a pass hands over to the
// second-stage program. --help and --version answer without a window (command_line.h).

#include "app/command_line.h"
#include "batch/batch_pass.h"
#include "common/version.h"
#include "console/frm_db_bk.h"
#include "platform/ui/runtime.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <variant>

namespace {

QStringList rawArguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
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
    return batch::runBatch(options, env, shell);
}

int main(int argc, char** argv) {
    if (batch::wantsBatch(rawArguments(argc, argv))) return runBatch(argc, argv);
    // Before the QApplication: it needs a display, and these two must answer without one.
    if (auto code = app::answerInfoOptions(rawArguments(argc, argv))) return *code;

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QLatin1String(common::programVersion()));
    if (auto code = app::refuseLeftovers(QApplication::arguments())) return *code;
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
