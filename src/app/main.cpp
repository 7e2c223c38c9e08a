// Tarnwick: puts one year of the receipt system away. Starting the program loads its one
// screen; the program ends when the screen is closed or a pass hands over to the
// second-stage program.

#include "console/frm_db_bk.h"
#include "platform/ui/runtime.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
