#include "engine/pass_flow.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/skip_on_error.h"
#include "engine/log_file.h"
#include "engine/messages.h"
#include "engine/pass_lock.h"
#include "engine/pass_summary.h"

namespace engine {
namespace {

// One pass at a time per installation: a second window (or a second program) on the same
// data folder would use up generations and work on copies the first is cutting down. The
// BKUP folder is made here when missing, since the lock lives in it.
PassLock lockInstallation(const PassContext& c) {
    if (const fsys::Status made = makeBkupFolder(c.layout, c.fs); !made.ok()) {
        PassLock refused;
        refused.state = PassLock::State::Refused;
        refused.reason =
            passLockRefusedMessage(QString::fromStdString(c.layout.passLockPath()),
                                   noBkupFolderReason(QString::fromStdString(made.message())));
        return refused;
    }
    return takePassLock(c.layout, c.fs);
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

namespace {

// Runs one long step. A step that breaks off with an exception has failed: its report is
// the one `failed` makes from the cause, so the operator is told so and nothing after it
// takes the pass for done.
template <typename Step, typename Failed>
auto runStep(Step&& step, Failed&& failed) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        return failed(stepBrokeOffReason(QString::fromLocal8Bit(e.what())));
    }
}

// Copies and tidies the databases; false when the copies are not to be handed over.
bool copyDatabases(const Pass& pass, const PassContext& c, PassRecord& record) {
    const CopyReport copy = runStep([&] { return c.steps.Bk_DbCopy(pass); },
                                    [](const QString& why) {
                                        CopyReport failed;
                                        failed.outcome = CopyOutcome::Failed;
                                        failed.failure = why;
                                        return failed;
                                    });
    record.copy = copy;
    switch (copy.outcome) {
        case CopyOutcome::Done:
            return true;
        case CopyOutcome::InUse:
            record.exitCode = ui::kExitRefused;
            record.failure = inUseMessage(copy.inUse);
            c.shell.msgBox(record.failure, ui::kOkOnly, ui::programTitle());
            break;
        case CopyOutcome::CannotTell:
            record.exitCode = ui::kExitRefused;
            record.failure = cannotTellMessage(copy.inUse, copy.failure);
            c.shell.msgBox(record.failure, ui::kOkOnly | ui::kExclamation, ui::programTitle());
            break;
        case CopyOutcome::Failed:
            record.exitCode = ui::kExitFailed;
            record.failure = copyFailedMessage(copy.failure);
            c.shell.msgBox(record.failure, ui::kOkOnly | ui::kExclamation, ui::programTitle());
            break;
    }
    // Copies that were not all made and tidied are not handed over.
    return false;
}

void archivePdfs(const Pass& pass, const PassContext& c, PassRecord& record) {
    const ArchiveReport archived = runStep([&] { return c.steps.Bk_PdfArchive(pass); },
                                           [](const QString& why) {
                                               ArchiveReport failed;
                                               failed.failure = why;
                                               return failed;
                                           });
    record.archive = archived;
    if (archived.allArchived()) {
        c.shell.msgBox(pdfDoneMessage(), ui::kOkOnly, ui::programTitle());
        return;
    }
    // A year with nothing to pack is no failure of the archiver, but a pass asked to save the
    // PDF files that saved none has not done what it was asked.
    const bool noneSaved =
        std::none_of(archived.years.begin(), archived.years.end(),
                     [](const YearArchive& y) { return y.outcome == ArchiveOutcome::Archived; });
    if ((archived.anyFailed() || noneSaved) && record.exitCode == ui::kExitDone)
        record.exitCode = ui::kExitFailed;
    c.shell.msgBox(pdfNotArchivedMessage(archived), ui::kOkOnly, ui::programTitle());
}

// The summary after the product's report in the message area, and in the log.
void summarise(const PassContext& c, const PassRecord& record) {
    const QDateTime now = QDateTime::currentDateTime();
    QStringList lines = summaryLines(record);
    // Anything but a log of ours at the log's name is moved aside first, and the operator
    // told where it went.
    const QString logNote = setLogAside(c.fs, logPath(c.layout), now);
    if (!logNote.isEmpty()) lines << logNote;
    const QString before = c.shell.message();
    c.shell.appendMessage((before.isEmpty() ? QString() : QStringLiteral("\r\n\r\n")) +
                          lines.join(QStringLiteral("\r\n")));
    appendToLog(c.layout, c.fs, now, logEntry(c.shell.exeName(), record.exitCode, lines));
}

}  // namespace

int runPass(const Pass& pass, const PassContext& c) {
    ui::Shell& shell = c.shell;
    const bool works = pass.extractPeriod && (pass.saveDatabases || pass.savePdfs);
    PassLock lock;
    if (works) {
        lock = lockInstallation(c);
        if (lock.state == PassLock::State::Held) {
            shell.msgBox(anotherPassMessage(), ui::kOkOnly, ui::programTitle());
            return ui::kExitRefused;
        }
        if (lock.state == PassLock::State::Refused) {
            shell.msgBox(lock.reason, ui::kOkOnly | ui::kExclamation, ui::programTitle());
            return ui::kExitRefused;
        }
    }

    shell.setMessage(QString());
    PassRecord record{pass};
    bool handOver = pass.saveDatabases;
    const bool waits = static_cast<bool>(c.secondStageStatus);
    const int steps = (pass.saveDatabases ? 1 : 0) + (pass.savePdfs ? 1 : 0) +
                      (pass.saveDatabases && waits ? 1 : 0);
    int step = 0;
    if (works) {
        if (pass.saveDatabases) {
            shell.setStep(++step, steps, QStringLiteral("ＤＢのコピーと整理"));
            handOver = copyDatabases(pass, c, record);
        }
        if (pass.savePdfs) {
            shell.setStep(++step, steps, QStringLiteral("ＰＤＦの圧縮保存"));
            archivePdfs(pass, c, record);
        }
    }
    if (!handOver) {
        if (works) summarise(c, record);
        return record.exitCode;
    }

    // The second stage works on the copies: they are closed (their lock files gone) first.
    c.steps.releaseCopies();
    lock.held.reset();
    const HandOff handOff = handOffFor(c.appPath, c.programFolder, pass);
    record.secondStage = SecondStageRun{handOff.program, true, std::nullopt};
    // Not waited for, the second stage writes its own entry to the log while this program
    // is gone: this one's goes first. (A start that fails adds a second one.)
    if (!waits && works) summarise(c, record);
    shell.msgBox(handOffMessage(), ui::kOkOnly, ui::programTitle());
    if (waits) shell.setStep(steps, steps, QStringLiteral("Tarnwick2: ＤＢの最適化＆圧縮保存"));
    bool started = false;
    common::skipOnError([&] { started = c.launch(handOff.program, handOff.arguments); });
    record.secondStage->started = started;
    if (!started) {
        record.exitCode = ui::kExitFailed;
        record.failure = secondStageFailedMessage(handOff.program, whyNotStarted(handOff.program));
        shell.msgBox(record.failure, ui::kOkOnly | ui::kExclamation, ui::programTitle());
    } else if (waits) {
        record.secondStage->exitCode = c.secondStageStatus();
        const int second = record.secondStage->exitCode.value_or(ui::kExitFailed);
        // Handing over is no excuse for a step that failed before it (the PDF archive, say).
        if (record.exitCode == ui::kExitDone) record.exitCode = second;
    }
    if (waits || !started) summarise(c, record);
    shell.endNow(record.exitCode);
    std::abort();  // endNow does not return; never run
}

}  // namespace engine
