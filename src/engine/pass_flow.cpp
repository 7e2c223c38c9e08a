#include "engine/pass_flow.h"

#include "common/skip_on_error.h"
#include "engine/messages.h"

namespace engine {

HandOff handOffFor(const QString& appPath, const Pass& pass) {
    return {appPath + QStringLiteral("Tarnwick2"), {QString::number(pass.saveYear)}};
}

void runPass(const Pass& pass, PassSteps& steps, ui::Shell& shell, const QString& appPath,
             const Launcher& launch) {
    shell.setMessage(QString());
    bool copyRefused = false;
    if (pass.extractPeriod) {
        if (pass.saveDatabases) {
            common::skipOnError([&] {
                const CopyReport copy = steps.Bk_DbCopy(pass);
                if (copy.outcome == CopyOutcome::InUse) {
                    copyRefused = true;
                    shell.msgBox(inUseMessage(copy.inUse), ui::kOkOnly, ui::programTitle());
                }
            });
        }
        if (pass.savePdfs) {
            common::skipOnError([&] { (void)steps.Bk_PdfArchive(pass); });
            shell.msgBox(pdfDoneMessage(), ui::kOkOnly, ui::programTitle());
        }
    }
    if (!pass.saveDatabases || copyRefused) return;

    shell.msgBox(handOffMessage(), ui::kOkOnly, ui::programTitle());
    const HandOff handOff = handOffFor(appPath, pass);
    common::skipOnError([&] { (void)launch(handOff.program, handOff.arguments); });
    shell.endNow();
}

}  // namespace engine
