/*
 * Works out what a pass would do without writing into the installation. dryRun runs only the parts
 * the pass asks for. Databases are copied and tidied by a separate ArchiveEngine whose data folder
 * is a temporary one. PDFs are listed through the archiver's list collection, and generation moves
 * are planned from the archive names present in the real year folders. dryRunLines then turns the
 * report into text lines.
 */
#include "engine/dry_run.h"

#include <QTemporaryDir>

#include "engine/archive_engine.h"
#include "engine/messages.h"
#include "platform/lha/list_file.h"

namespace engine {
namespace {

// The year copy and tidy-up into a temporary data folder: the installation's BKUP folder
// is not touched.
CopyReport copyElsewhere(const Pass& pass, const settings::Settings& settings, ui::Shell& shell) {
    // Declared before the engine, so the engine is destroyed first and the folder is deleted last,
    // when the function returns.
    QTemporaryDir temp;
    // No copy is tried, and the folder's error text is the reason.
    if (!temp.isValid()) return {CopyOutcome::Failed, {}, temp.errorString()};
    settings::Settings elsewhere = settings;
    // A separator is appended because the layout joins "BKUP" straight onto HenDir.
    elsewhere.HenDir = temp.path() + QStringLiteral("/");
    // The temporary path is also the program folder, so the list file lands there too.
    ArchiveEngine engine(elsewhere, shell, temp.path(), defaultArchiver());
    CopyReport report = engine.Bk_DbCopy(pass);
    engine.releaseCopies();
    return report;
}

void listPdfs(const Pass& pass, const settings::Settings& settings, DryRunReport& report) {
    std::vector<lha::ListLine> lines;
    const QStringList months = monthFolders(settings, fsys::realFileSystem(), pass.period);
    for (const QString& folder : months)
        lines.push_back({settings.PdfDir.toStdString(), {folder.toStdString()}, {"*.pdf"}});
    std::vector<lha::SourceItem> items;
    std::string error;
    // Any status other than Ok ends the listing with the collector's error, and no files are
    // reported.
    if (lha::collectItems(lines, items, &error) != lha::CollectStatus::Ok) {
        report.failure = QString::fromStdString(error);
        return;
    }
    for (const lha::SourceItem& item : items) {
        // Only files are counted and their sizes summed.
        if (item.isDirectory) continue;
        report.pdfFiles << QString::fromStdString(item.entryName);
        report.pdfBytes += item.size;
    }
    // A pass that would archive nothing is told so, as the real pass tells it.
    if (!report.pdfFiles.isEmpty()) return;
    // The reason is chosen in order: no year folder under PdfDir (joined directly, so PdfDir ends
    // with a separator), then no month folders in the period, then folders without PDFs.
    if (fsys::realFileSystem()
            .info((settings.PdfDir + QString::number(pass.saveYear)).toStdString())
            .kind == fsys::Kind::Missing)
        report.failure = noPdfFolderReason(settings.PdfDir, pass.saveYear);
    else if (months.isEmpty())
        report.failure = noMonthFoldersReason(pass.period.fromText(), pass.period.toText());
    else
        report.failure = noPdfFilesReason(pass.period.fromText(), pass.period.toText());
}

void planMoves(const Pass& pass, const BackupLayout& layout, const settings::Settings& settings,
               DryRunReport& report) {
    fsys::FileSystem& fs = fsys::realFileSystem();
    // Years whose PDF folder is missing get no plan.
    for (const int year : pass.period.archiveYears(pass.saveYear)) {
        if (fs.info((settings.PdfDir + QString::number(year)).toStdString()).kind ==
            fsys::Kind::Missing)
            continue;
        const auto present = [&](int k) {
            return findNoCase(fs, layout.yearFolder(year),
                              layout.generationName(ArchiveKind::Pdf, year, k))
                .has_value();
        };
        // Named for the operator.
        const auto name = [&](int k) {
            return QString::fromStdString(layout.generationName(ArchiveKind::Pdf, year, k));
        };
        // Generation 5 is listed as deleted, as moveGenerationsUp removes it once it has gone
        // aside.
        if (present(BackupLayout::kGenerations))
            report.moves << QStringLiteral("%1 は削除").arg(name(BackupLayout::kGenerations));
        // With 1 and 2 present, this lists "…No2 → …No3" and then "…No1 → …No2" before the new
        // archive's line; only PDF archives are planned.
        for (int k = BackupLayout::kGenerations - 1; k >= 1; --k)
            if (present(k)) report.moves << QStringLiteral("%1 → %2").arg(name(k), name(k + 1));
        report.moves << QStringLiteral("新しい圧縮ファイル → %1").arg(name(1));
    }
}

}  // namespace

DryRunReport dryRun(const Pass& pass, const settings::Settings& settings,
                    const QString& programFolder, ui::Shell& shell) {
    DryRunReport report;
    if (pass.saveDatabases) report.copy = copyElsewhere(pass, settings, shell);
    if (pass.savePdfs) {
        listPdfs(pass, settings, report);
        // The real layout, so the year folders looked at are the installation's own, not the
        // temporary ones.
        planMoves(pass, layoutFor(settings, programFolder), settings, report);
    }
    return report;
}

QStringList dryRunLines(const Pass& pass, const DryRunReport& report) {
    QStringList lines;
    lines << QStringLiteral("【確認のみ】 期間 %1～%2 保存年 %3 (何も書き込んでいません)")
                 .arg(pass.period.fromText(), pass.period.toText())
                 .arg(pass.saveYear);
    if (pass.saveDatabases) {
        if (!report.copy.failure.isEmpty())
            lines << QStringLiteral("ＤＢ: ") +
                         QString(report.copy.failure)
                             .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        for (const TableRows& t : report.copy.tables)
            lines << QStringLiteral("ＤＢ: %1 %2: 残 %3 件 / 削除 %4 件")
                         .arg(t.database, t.table)
                         .arg(t.kept)
                         .arg(t.inSource - t.kept);
    }
    if (pass.savePdfs) {
        lines << QStringLiteral("ＰＤＦ: %1 ファイル %2 バイト")
                     .arg(report.pdfFiles.size())
                     .arg(report.pdfBytes);
        for (const QString& f : report.pdfFiles) lines << QStringLiteral("　") + f;
        for (const QString& m : report.moves) lines << QStringLiteral("世代: ") + m;
    }
    // Set only by listPdfs.
    if (!report.failure.isEmpty()) lines << QStringLiteral("理由: ") + report.failure;
    return lines;
}

}  // namespace engine
