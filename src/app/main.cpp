// Tarnwick: puts one year of the receipt system away. Starting the program loads its one
// screen; the program ends when the screen is closed or a pass hands over to the
// second-stage program. --help and --version answer without a window (command_line.h).

#include "app/command_line.h"
#include "common/version.h"
#include "console/frm_db_bk.h"
#include "platform/ui/runtime.h"

#include <QApplication>
#include <QFileInfo>

namespace {

QStringList rawArguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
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
