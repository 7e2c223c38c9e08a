#include "engine/pass_flow.h"

#include <QFileInfo>

#include <cstdlib>
#include <memory>

#include "common/skip_on_error.h"
#include "engine/messages.h"

namespace engine {
namespace {

// One pass at a time per installation: a second window (or a second program) on the same
// data folder would use up generations and work on copies the first is cutting down.
// Holds nothing (and refuses nothing) when the lock cannot be made at all: the pass then
// fails on that folder itself, and says so.
bool lockInstallation(const PassContext& c, std::unique_ptr<fsys::FileLock>& lock) {
    if (c.fs.info(c.layout.bkupFolderPath().toStdString()).kind == fsys::Kind::Missing)
        (void)c.fs.makeDir(c.layout.bkupFolderPath().toStdString());  // the steps report it
    const fsys::Status s = fsys::FileLock::tryLock(c.layout.passLockPath().toStdString(), lock);
    return s.ok() || s.code() != EWOULDBLOCK;
}

QString whyNotStarted(const QString& program) {
    const QFileInfo file(program);
    if (!file.exists()) return QStringLiteral("ファイルがありません。");
    if (!file.isFile() || !file.isExecutable())
        return QStringLiteral("実行できるファイルではありません。");
    return QStringLiteral("起動に失敗しました。");
}

}  // namespace

HandOff handOffFor(const QString& appPath, const QString& programFolder, const Pass& pass) {
    const QString here = programFolder + QStringLiteral("/");
    const QString folder =
        appPath == QStringLiteral("\\") || appPath == QStringLiteral("/") ? here : appPath;
    QString program = folder + QStringLiteral("Tarnwick2");
    if (!QFileInfo(program).isFile() && QFileInfo(here + QStringLiteral("Tarnwick2")).isFile())
        program = here + QStringLiteral("Tarnwick2");
    return {program, {QString::number(pass.saveYear)}};
}

int runPass(const Pass& pass, const PassContext& c) {
    ui::Shell& shell = c.shell;
    std::unique_ptr<fsys::FileLock> lock;
    const bool works = pass.extractPeriod && (pass.saveDatabases || pass.savePdfs);
    if (works && !lockInstallation(c, lock)) {
        shell.msgBox(anotherPassMessage(), ui::kOkOnly, ui::programTitle());
        return ui::kExitRefused;
    }

    shell.setMessage(QString());
    int exitCode = ui::kExitDone;
    bool copyRefused = false;
    if (pass.extractPeriod) {
        if (pass.saveDatabases) {
            common::skipOnError([&] {
                const CopyReport copy = c.steps.Bk_DbCopy(pass);
                switch (copy.outcome) {
                    case CopyOutcome::Done:
                        return;
                    case CopyOutcome::InUse:
                        exitCode = ui::kExitRefused;
                        shell.msgBox(inUseMessage(copy.inUse), ui::kOkOnly, ui::programTitle());
                        break;
                    case CopyOutcome::CannotTell:
                        exitCode = ui::kExitRefused;
                        shell.msgBox(cannotTellMessage(copy.inUse, copy.failure),
                                     ui::kOkOnly | ui::kExclamation, ui::programTitle());
                        break;
                    case CopyOutcome::Failed:
                        exitCode = ui::kExitFailed;
                        shell.msgBox(copyFailedMessage(copy.failure),
                                     ui::kOkOnly | ui::kExclamation, ui::programTitle());
                        break;
                }
                // Copies that were not all made and tidied are not handed over.
                copyRefused = true;
            });
        }
        if (pass.savePdfs) {
            ArchiveReport archived;
            common::skipOnError([&] { archived = c.steps.Bk_PdfArchive(pass); });
            if (archived.allArchived()) {
                shell.msgBox(pdfDoneMessage(), ui::kOkOnly, ui::programTitle());
            } else {
                if (archived.anyFailed() && exitCode == ui::kExitDone) exitCode = ui::kExitFailed;
                shell.msgBox(pdfNotArchivedMessage(archived), ui::kOkOnly, ui::programTitle());
            }
        }
    }
    if (!pass.saveDatabases || copyRefused) return exitCode;

    // The second stage works on the copies: they are closed (their lock files gone) first.
    c.steps.releaseCopies();
    lock.reset();
    shell.msgBox(handOffMessage(), ui::kOkOnly, ui::programTitle());
    const HandOff handOff = handOffFor(c.appPath, c.programFolder, pass);
    bool started = false;
    common::skipOnError([&] { started = c.launch(handOff.program, handOff.arguments); });
    if (!started)
        shell.msgBox(secondStageFailedMessage(handOff.program, whyNotStarted(handOff.program)),
                     ui::kOkOnly | ui::kExclamation, ui::programTitle());
    shell.endNow(started ? ui::kExitDone : ui::kExitFailed);
    std::abort();  // endNow does not return; never run
}

}  // namespace engine
