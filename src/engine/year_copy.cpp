// Bk_DbCopy: the three databases copied into the BKUP folder and cut down to the period.

#include "common/skip_on_error.h"
#include "engine/archive_engine.h"
#include "engine/paths.h"
#include "platform/db/dao_engine.h"

namespace engine {

void ArchiveEngine::fillCopyList() {
    copyList_[0].DbSrcPath = settings_.HenDB;
    copyList_[1].DbSrcPath = settings_.HenDB2;
    copyList_[2].DbSrcPath = settings_.HenDB4;
    for (auto& entry : copyList_) {
        entry.DbFileName = Path_FileName(entry.DbSrcPath);
        entry.DbBaseName = tables::baseNameOf(entry.DbFileName);
    }
}

CopyReport ArchiveEngine::Bk_DbCopy(const Pass& pass) {
    CopyReport report;
    fillCopyList();
    ensureBkupFolder();

    // Every copy is checked before any is touched: a refusal leaves the BKUP folder
    // exactly as it was. A lock file counts only while a live program holds it: one left
    // behind by a crash must not block the operator for ever.
    for (const auto& entry : copyList_) {
        const QString lock = layout_.copyPath(entry.DbBaseName + QStringLiteral(".ldb"));
        if (db::lockFileState(lock.toStdString()) == db::LockFileState::Live) {
            report.outcome = CopyOutcome::InUse;
            report.inUse = entry.DbBaseName;
            return report;
        }
    }

    for (const auto& entry : copyList_) {
        // The earlier copy goes first, so that a copy that cannot be made now is missed
        // loudly by the tidy-up instead of an old year's copy being cut down silently.
        const std::string target = layout_.copyPath(entry.DbFileName).toStdString();
        if (fs_.info(target).kind != fsys::Kind::Missing) {
            (void)fs_.remove(target);  // a copy that stays is missed by the copy below
            shell_.yield();
        }
        shell_.setProgress(QStringLiteral("[BKUPﾎﾙﾀﾞ]に Copy : ") + entry.DbFileName);
        // A consistent snapshot under a temporary name, renamed into place: the product may
        // go on writing its database meanwhile, and no half-written copy carries the name.
        const db::CopyResult copied = db::snapshotCopy(entry.DbSrcPath.toStdString(), target);
        if (!copied.ok)
            report.copyFailures << entry.DbFileName + QStringLiteral(": ") +
                                       QString::fromStdString(copied.error);
        shell_.yield();
    }

    common::skipOnError([&] {
        if (!dao_) dao_ = std::make_unique<dao::CMNDAO>(shell_, settings_.AppPath);
        tidyUp_ = std::make_unique<tables::TidyUp>(*dao_, shell_, layout_.bkupFolder(), copyList_);
        tidyUp_->Bk_TidyUp(pass.period.fromText(), pass.period.toText());
    });
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
    return report;
}

}  // namespace engine
