// Bk_PdfArchive: the month folders of the period listed in the list file and packed into
// one archive per save year, with five generations.

#include "engine/archive_engine.h"
#include "engine/paths.h"
#include "platform/lha/cp932.h"

namespace engine {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

void ArchiveEngine::writeListFile(const Period& period) {
    const std::string list = layout_.listFile().toStdString();
    (void)fs_.remove(list);  // absent or not: a fresh list is written below
    shell_.yield();

    const QString q = QStringLiteral("\"");
    std::string bytes;
    bool whole = true;
    for (const int month : period.months()) {
        const QString year = QString::number(month / 100);
        const QString name = QStringLiteral("B%1").arg(month % 100, 2, 10, QChar(u'0'));
        const auto found =
            findNoCase(fs_, settings_.PdfDir + year, name);  // as the listing names it
        if (!found) continue;
        const QString line = q + settings_.PdfDir + q + QStringLiteral(" ") + q + year +
                             settings::separator() + Path_FileName(*found) + q +
                             QStringLiteral(" ") + q + QStringLiteral("|*.pdf") + q +
                             QStringLiteral(" -x ");
        if (const auto narrow = lha::utf8ToCp932((line + kCrLf).toStdString())) {
            bytes += *narrow;
        } else {
            whole = false;  // a folder name the list's code page cannot hold
        }
        shell_.setProgress(line);
        shell_.yield();
    }
    // A list that could not be written whole is not left for the archiver to act on: the
    // archiver then reports that it has no list instead of packing part of the period.
    if (whole) (void)fsys::writeWholeFile(fs_, list, bytes);
    shell_.yield();
}

ArchiveReport ArchiveEngine::Bk_PdfArchive(const Pass& pass) {
    ArchiveReport report;
    writeListFile(pass.period);
    for (const int year : pass.period.archiveYears(pass.saveYear)) {
        if (fs_.info((settings_.PdfDir + QString::number(year)).toStdString()).kind ==
            fsys::Kind::Missing) {
            report.years.push_back({year, ArchiveOutcome::NoPdfFolder});
            continue;
        }
        report.years.push_back(archiveYear(year));
    }
    return report;
}

YearArchive ArchiveEngine::archiveYear(int year) {
    YearArchive result{year, ArchiveOutcome::Failed};
    ensureBkupFolder();
    const QString folder = layout_.yearFolder(year);
    if (fs_.info(folder.toStdString()).kind != fsys::Kind::Directory)
        Path_MakeFolder(shell_, folder, fs_);

    // The new archive is made beside the generations under a name of its own; they move
    // only once it is complete, so a failed or cancelled archiving loses none of them.
    // A move that an earlier pass could not finish is completed first, so its archive and
    // every generation keep their places before this pass adds its own.
    const GenerationMove earlier = finishInterruptedMove(layout_, ArchiveKind::Pdf, year, fs_);
    if (!earlier.ok()) {
        result.outcome = ArchiveOutcome::NotMoved;
        result.reason = QString::fromStdString(earlier.failure.message());
        return result;
    }
    const QString fresh = layout_.freshArchivePath(ArchiveKind::Pdf, year);
    const LzhResult packed = Lzh_PackList(shell_, archiver_, fresh, layout_.listFile());
    if (packed.outcome != LzhOutcome::Done) {
        (void)fs_.remove(fresh.toStdString());
        result.outcome = packed.outcome == LzhOutcome::Cancelled ? ArchiveOutcome::Cancelled
                                                                 : ArchiveOutcome::Failed;
        result.code = packed.code;
        return result;
    }
    const GenerationMove move = moveGenerationsUp(layout_, ArchiveKind::Pdf, year, fs_);
    if (!move.ok()) {
        result.outcome = ArchiveOutcome::NotMoved;
        result.reason = QString::fromStdString(move.failure.message());
        return result;
    }
    result.outcome = ArchiveOutcome::Archived;
    result.archive = layout_.generationPath(ArchiveKind::Pdf, year, 1);
    shell_.appendMessage(kCrLf + QStringLiteral("Fendral ＰＤＦバックアップ") + kCrLf +
                         QStringLiteral("保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= 1 )") +
                         kCrLf + QStringLiteral("最新は　") + result.archive +
                         QStringLiteral(" です。"));
    return result;
}

}  // namespace engine
