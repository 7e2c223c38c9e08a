#include "engine/archive_engine.h"

#include "engine/paths.h"
#include "platform/db/dao_engine.h"
#include "platform/lha/cp932.h"
#include "platform/ui/resume_next.h"

#include <filesystem>
#include <fstream>

namespace engine {
namespace fs = std::filesystem;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

fs::path toPath(const QString& s) {
    return fs::path(s.toStdString());
}

QString first4(std::int32_t n) {
    return QString::number(n).left(4);
}

}  // namespace

ArchiveEngine::ArchiveEngine(const settings::Settings& settings, ui::Shell& shell,
                             QString programFolder, Archiver archiver)
    : settings_(settings),
      shell_(shell),
      programFolder_(std::move(programFolder)),
      archiver_(std::move(archiver)) {}

ArchiveEngine::~ArchiveEngine() = default;

QString ArchiveEngine::bkupFolder() const {
    return settings_.HenDir + QStringLiteral("BKUP") + settings::separator();
}

QString ArchiveEngine::yearFolder(int year) const {
    return bkupFolder() + QString::number(year);
}

QString ArchiveEngine::generationName(int year, int k) const {
    return yearFolder(year) + settings::separator() + QStringLiteral("BKPDF") +
           QString::number(year) + QStringLiteral("_No") + QString::number(k) +
           QStringLiteral(".LZH");
}

QString ArchiveEngine::listFilePath() const {
    return programFolder_ + settings::separator() + QStringLiteral("rp.lst");
}

// ---- Year copy ------------------------------------------------------------------------

void ArchiveEngine::Bk_DbCopy(std::int16_t& result, const Period& period) {
    result = 9;
    copyList_[0].DbSrcPath = settings_.HenDB;
    copyList_[1].DbSrcPath = settings_.HenDB2;
    copyList_[2].DbSrcPath = settings_.HenDB4;
    const fs::path bkup = toPath(bkupFolder());
    ensureBkupFolder();

    for (auto& entry : copyList_) {
        entry.DbFileName = Path_FileName(entry.DbSrcPath);
        // The base name drops a three-letter extension; a shorter name is kept whole.
        entry.DbBaseName = entry.DbFileName.size() >= 4
                               ? entry.DbFileName.left(entry.DbFileName.size() - 4)
                               : entry.DbFileName;

        // A lock file counts only while a live program holds it: one left behind by a
        // crash must not block the operator for ever.
        const fs::path lock = bkup / (entry.DbBaseName + QStringLiteral(".ldb")).toStdString();
        if (db::lockFileState(lock.string()) == db::LockFileState::Live) {
            shell_.msgBox(entry.DbBaseName + QStringLiteral("は現在使用です。") + kCrLf +
                              QStringLiteral("メインプログラムを一度終了し、その後処理願います"),
                          ui::kOkOnly, ui::programTitle());
            return;
        }

        // The earlier copy goes first, so that a copy that cannot be made now is missed
        // loudly by the tidy-up instead of an old year's copy being cut down silently.
        const fs::path target = bkup / entry.DbFileName.toStdString();
        std::error_code ec;
        if (fs::exists(target, ec)) {
            fs::remove(target, ec);
            shell_.yield();
        }
        shell_.setProgress(QStringLiteral("[BKUPﾎﾙﾀﾞ]に Copy : ") + entry.DbFileName);
        // A consistent snapshot under a temporary name, renamed into place: the product may
        // go on writing its database meanwhile, and no half-written copy carries the name.
        db::snapshotCopy(entry.DbSrcPath.toStdString(), target.string());
        shell_.yield();
    }

    ui::skipOnError([&] {
        if (!dao_) dao_ = std::make_unique<dao::CMNDAO>(shell_, settings_.AppPath);
        tidyUp_ = std::make_unique<tables::TidyUp>(*dao_, shell_, settings_.HenDir, copyList_);
        tidyUp_->Bk_TidyUp(QString::number(period.PrdFrom), QString::number(period.PrdTo));
    });
    shell_.setProgress(QStringLiteral("各テーブルの整理　終了"));
    shell_.yield();
    result = 0;
}

// ---- PDF archive ----------------------------------------------------------------------

void ArchiveEngine::writeListFile(const Period& period) {
    const fs::path list = toPath(listFilePath());
    std::error_code ec;
    fs::remove(list, ec);
    shell_.yield();

    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    const fs::path pdfDir = toPath(settings_.PdfDir);
    const QString q = QStringLiteral("\"");
    const int firstMonth = QString::number(period.PrdFrom).left(6).toInt();
    const int lastMonth = QString::number(period.PrdTo).left(6).toInt();
    bool whole = static_cast<bool>(out);
    // Counting through the numbers passes 202413..202500 at a year end; those name no folder.
    for (int m = firstMonth; m <= lastMonth; ++m) {
        const QString text = QString::number(m);
        const QString year = text.left(4);
        const QString month = text.mid(4, 2);
        const auto found = findNoCase(pdfDir / year.toStdString(), QStringLiteral("B") + month);
        if (!found) continue;
        const QString line =
            q + settings_.PdfDir + q + QStringLiteral(" ") + q + year + settings::separator() +
            QString::fromStdString(found->filename().string()) + q + QStringLiteral(" ") + q +
            QStringLiteral("|*.pdf") + q + QStringLiteral(" -x ");
        if (const auto narrow = lha::utf8ToCp932((line + kCrLf).toStdString())) {
            out << *narrow;
        } else {
            whole = false;  // a folder name the list's code page cannot hold
        }
        shell_.setProgress(line);
        shell_.yield();
    }
    out.close();
    // A list that could not be written whole is not left for the archiver to act on: the
    // archiver then reports that it has no list instead of packing part of the period.
    if (!whole || out.fail()) fs::remove(list, ec);
    shell_.yield();
}

void ArchiveEngine::Bk_PdfArchive(const Period& period) {
    writeListFile(period);
    const int a = first4(period.PrdFrom).toInt();
    const int b = first4(period.PrdTo).toInt();
    for (int y = a; y <= b && y <= period.SaveYear; ++y) {
        std::error_code ec;
        if (!fs::exists(toPath(settings_.PdfDir) / std::to_string(y), ec)) continue;
        archiveYear(y);
    }
}

void ArchiveEngine::ensureBkupFolder() {
    // The status display makes the BKUP folder when the period box is ticked with the
    // mouse; ticked from the keyboard it may still be missing, and every copy and archive
    // below it would then fail.
    std::error_code ec;
    const QString folder = settings_.HenDir + QStringLiteral("BKUP");
    if (!fs::exists(toPath(folder), ec)) Path_MakeFolder(shell_, folder);
}

void ArchiveEngine::archiveYear(int year) {
    ensureBkupFolder();
    std::error_code ec;
    if (!fs::is_directory(toPath(yearFolder(year)), ec)) Path_MakeFolder(shell_, yearFolder(year));

    // The new archive is made beside the generations under a name of its own; they move
    // only once it is complete, so a failed or cancelled archiving loses none of them.
    const QString fresh = yearFolder(year) + settings::separator() + QStringLiteral("BKPDF") +
                          QString::number(year) + QStringLiteral("_new.lzh");
    fs::remove(toPath(fresh), ec);  // left by an interrupted run: ours to replace
    const LzhOutcome outcome = Lzh_PackList(shell_, archiver_, fresh, listFilePath());
    if (outcome != LzhOutcome::Done) {
        fs::remove(toPath(fresh), ec);
        return;
    }
    rotateGenerations(year, fresh);
    shell_.appendMessage(kCrLf + QStringLiteral("Fendral ＰＤＦバックアップ") + kCrLf +
                         QStringLiteral("保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= 1 )") +
                         kCrLf + QStringLiteral("最新は　") + generationName(year, 1) +
                         QStringLiteral(" です。"));
}

void ArchiveEngine::rotateGenerations(int year, const QString& newArchive) {
    const fs::path folder = toPath(yearFolder(year));
    auto existing = [&](int k) {
        return findNoCase(
            folder, QString::fromStdString(toPath(generationName(year, k)).filename().string()));
    };
    std::error_code ec;
    if (const auto g5 = existing(5)) fs::remove(*g5, ec);
    for (int k = 4; k >= 1; --k) {
        if (const auto g = existing(k)) fs::rename(*g, toPath(generationName(year, k + 1)), ec);
    }
    fs::rename(toPath(newArchive), toPath(generationName(year, 1)), ec);
}

}  // namespace engine
