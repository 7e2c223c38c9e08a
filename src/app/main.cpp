// Tarnwick: puts one year of the receipt system away. Starting the program loads its one
// screen; the program ends when the screen is closed or a pass hands over to the
// second-stage program. --check and --find get things back (get_back.h); --batch runs a
// pass without the window (batch_pass.h); --help and --version answer without a window.
// The order in which the command line is judged is platform/ui/program.h's.

#include "app/command_line.h"
#include "batch/batch_pass.h"
#include "common/version.h"
#include "console/frm_db_bk.h"
#include "getback/get_back.h"
#include "platform/ui/batch_shell.h"
#include "platform/ui/command_line.h"
#include "platform/ui/program.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

const QString kProgram = QStringLiteral("Tarnwick");

// The pass without a window; the summary goes to stdout.
int runBatch(const batch::Options& options) {
    batch::Environment env;
    env.storeRoot = store::SettingsStore::defaultRoot();
    env.programFolder = QCoreApplication::applicationDirPath();
    ui::BatchShell shell(batch::shellConfig(options.yes));
    // A pass that ends the program at once (the hand-off) is checked the same way.
    shell.endHook = [](int code) {
        std::fflush(nullptr);
        std::_Exit(ui::checkedSummary(kProgram, code));
    };
    return ui::checkedSummary(kProgram, batch::runBatch(options, env, shell));
}

int runWindow() {
    console::Environment env;
    env.programFolder = QCoreApplication::applicationDirPath();
    env.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    console::frmDbBk screen(std::move(env));
    screen.Form_Load();
    screen.show();
    const int status = QApplication::exec();
    return status != 0 ? status : screen.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    ui::Program program;
    program.name = kProgram;
    program.version = QLatin1String(common::programVersion());
    program.helpText = app::helpFor;
    program.ownRun = [](const QStringList& raw) -> std::optional<int> {
        if (!getback::wantsGetBack(raw)) return std::nullopt;
        return getback::runGetBack(raw, store::SettingsStore::defaultRoot(),
                                   getback::programFolder());
    };
    program.wantsBatch = batch::wantsBatch;
    program.batch = [](const QStringList& raw) -> ui::Program::Judged {
        auto parsed = batch::parseOptions(raw);
        if (auto* error = std::get_if<QString>(&parsed)) return *error;
        return [options = std::get<batch::Options>(parsed)] { return runBatch(options); };
    };
    program.batchTry = QStringLiteral("Tarnwick --batch --help");
    program.window = [](const QStringList& arguments) -> ui::Program::Judged {
        if (auto fault = app::windowCommandLineFault(arguments)) return *fault;
        return runWindow;
    };
    program.windowTry = QStringLiteral("Tarnwick --help");
    program.noWindowWay =
        QStringLiteral("A pass without the window: Tarnwick --batch --year YEAR --db --pdf");
    program.desktopFile = QStringLiteral("tarnwick");
    return ui::runProgram(argc, argv, program);
}
