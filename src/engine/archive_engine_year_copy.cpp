// Bk_DbCopy: the three databases copied into the BKUP folder and cut down to the period.

#include <chrono>
#include <cmath>

#include "common/skip_on_error.h"
#include "engine/archive_engine.h"
#include "engine/jet_copy.h"
#include "engine/messages.h"
#include "engine/paths.h"
#include "platform/db/database_files.h"

namespace engine {
namespace {

// The counts after a database's copy text: the source's bytes copied, then the indexes
// built after the rows, then, while the file goes to the disk, how long that has taken (in
// half seconds, so the line moves while it lasts).
QString copyCounts(const db::CopyProgress& p, double secondsInStage) {
    QString counts = byteCounts(p.done, p.total);
    if (p.stage != db::CopyStage::Rows && p.indexes > 0)
        counts += QStringLiteral("　索引 %1/%2").arg(p.indexesBuilt).arg(p.indexes);
    if (p.stage == db::CopyStage::Syncing)
        counts += QStringLiteral("　ディスクへ書き込み %1 秒")
                      .arg(std::floor(secondsInStage * 2) / 2, 0, 'f', 1);
    return counts;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool ArchiveEngine::copiesFree(CopyReport& report) {
    // Every copy is checked before any is touched: a refusal leaves the BKUP folder exactly
    // as it was.
    const CopyUsage usage = copies_->firstInUse();
    if (usage.free()) return true;
    report.outcome =
        usage.state == db::Usage::State::InUse ? CopyOutcome::InUse : CopyOutcome::CannotTell;
    report.inUse = usage.baseName;
    report.failure = usage.detail;
    return false;
}

bool ArchiveEngine::copyOne(const DatabaseCopy& copy, const Period& period, CopyReport& report,
                            const db::SourceSnapshots* snapshots) {
    const QString text = QStringLiteral("[BKUPﾎﾙﾀﾞ]に Copy : ") + copy.fileName;
    shell_.setProgress(text);
    // A working database kept as a Jet file is converted instead of copied.
    if (isJetDatabase(copy.source))
        return copyFromJet(shell_, {copy.source, copy.fileName, copy.baseName}, copy.database,
                           period, QString::fromStdString(copy.path), report);
    db::CopyOptions options;
    // Rows the tidy-up would certainly delete are not copied at all.
    options.filters = tables::rowFilters(copy.database, period.fromText(), period.toText());
    options.fs = &fs_;
    options.snapshots = snapshots;
    using Clock = std::chrono::steady_clock;
    auto shown = Clock::now();
    db::CopyProgress last;
    auto stageSince = Clock::now();
    options.progress = [&](const db::CopyProgress& p) {
        const auto now = Clock::now();
        if (p.stage != last.stage) stageSince = now;
        last = p;
        if (now - shown < std::chrono::milliseconds(250)) return;
        shown = now;
        shell_.setProgress(text + QStringLiteral("　") +
                           copyCounts(p, std::chrono::duration<double>(now - stageSince).count()));
        shell_.yield();
    };
    const db::CopyResult copied = db::snapshotCopy(copy.source.toStdString(), copy.path, options);
    shell_.yield();
    if (copied.outcome == db::CopyOutcome::TargetInUse) {
        report.outcome = CopyOutcome::InUse;
        report.inUse = copy.baseName;
        return false;
    }
    if (!copied.ok()) {
        report.outcome = CopyOutcome::Failed;
        report.failure = copyFailureText(copy.fileName, copied);
        return false;
    }
    for (const db::TableCopied& t : copied.tables)
        report.tables.push_back({copy.fileName, QString::fromStdString(t.name),
                                 static_cast<long long>(t.inSource),
                                 static_cast<long long>(t.copied)});
    return true;
}

CopyReport ArchiveEngine::Bk_DbCopy(const Pass& pass) {
    CopyReport report;
    copies_.emplace(settings_, layout_);
    copyList_ = copies_->copyList();
    if (const fsys::Status made = makeBkupFolder(layout_, fs_); !made.ok()) {
        report.outcome = CopyOutcome::Failed;
        report.failure = noBkupFolderReason(QString::fromStdString(made.message()));
        return report;
    }
    if (!copiesFree(report)) return report;

    const auto copyStart = std::chrono::steady_clock::now();
    // The three copies show one moment: all three working databases are held together
    // while their bytes are read, before any copy is made.
    db::SourceSnapshots snapshots;
    std::vector<std::string> sources;
    for (const DatabaseCopy& copy : *copies_) sources.push_back(copy.source.toStdString());
    if (const db::CopyResult taken = snapshots.take(sources, layout_.bkupFolder(), 5000, &fs_);
        !taken.ok()) {
        report.outcome = CopyOutcome::Failed;
        QString name;
        for (const DatabaseCopy& copy : *copies_)
            if (taken.message.find(copy.source.toStdString()) != std::string::npos)
                name = copy.fileName;
        report.failure = copyFailureText(name, taken);
        return report;
    }
    for (const DatabaseCopy& copy : *copies_)
        if (!copyOne(copy, pass.period, report, &snapshots)) return report;
    report.copySeconds = secondsSince(copyStart);

    const auto tidyStart = std::chrono::steady_clock::now();
    common::skipOnError([&] {
        if (!dao_) dao_ = std::make_unique<dao::CMNDAO>(shell_, settings_.AppPath);
        tidyUp_ = std::make_unique<tables::TidyUp>(
            *dao_, shell_, QString::fromStdString(layout_.bkupFolder()), copyList_);
        std::map<QString, long long> rows;
        for (const TableRows& t : report.tables) rows[t.table] = t.kept;
        tidyUp_->setRowCounts(std::move(rows));
        tidyUp_->Bk_TidyUp(pass.period.fromText(), pass.period.toText());
    });
    report.tidySeconds = secondsSince(tidyStart);
    if (tidyUp_) {
        for (const tables::TableTidied& t : tidyUp_->tidied())
            for (TableRows& rows : report.tables)
                if (rows.table == t.table) rows.kept -= t.deleted;
    }
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
    return report;
}

}  // namespace engine
