// Bk_PdfArchive: the month folders of the period listed in the list file and packed into
// one archive per save year, with five generations.

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/archive_engine.h"
#include "engine/generation_archive.h"
#include "engine/messages.h"
#include "engine/paths.h"
#include "platform/lha/names.h"

namespace engine {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString reasonOf(const fsys::Status& s) {
    return QString::fromStdString(s.message());
}

// A folder the operator may not write: the list goes elsewhere then.
bool refusedHere(const fsys::Status& s) {
    return s.code() == EACCES || s.code() == EPERM || s.code() == EROFS;
}

}  // namespace

QStringList monthFolders(const settings::Settings& settings, fsys::FileSystem& fs,
                         const Period& period) {
    QStringList folders;
    for (const int month : period.months()) {
        const QString year = QString::number(month / 100);
        const QString name = QStringLiteral("B%1").arg(month % 100, 2, 10, QChar(u'0'));
        if (const auto found = findNoCase(fs, (settings.PdfDir + year).toStdString(),
                                          name.toStdString()))  // as listed
            folders << year + settings::separator() + Path_FileName(QString::fromStdString(*found));
    }
    return folders;
}

QString ArchiveEngine::listLines(const Period& period, int& count) {
    const QString q = QStringLiteral("\"");
    QString lines;
    for (const QString& folder : monthFolders(settings_, fs_, period)) {
        const QString line = q + settings_.PdfDir + q + QStringLiteral(" ") + q + folder + q +
                             QStringLiteral(" ") + q + QStringLiteral("|*.pdf") + q +
                             QStringLiteral(" -x ");
        lines += line + kCrLf;
        ++count;
        shell_.setProgress(line);
        shell_.yield();
    }
    return lines;
}

namespace {

// Waits while a pass on another installation of the same program holds the list file's
// folder: it writes its own list there and its archiver reads it back. A folder that cannot
// be locked at all (missing, or a file system without locks) is not waited for: the list's
// own write then says what is wrong, as before.
std::unique_ptr<fsys::FileLock> lockListFolder(ui::Shell& shell, const std::string& listPath) {
    const std::string folder = listPath.substr(0, listPath.rfind('/'));
    std::unique_ptr<fsys::FileLock> lock;
    for (bool told = false;; told = true) {
        const fsys::Status s = fsys::FileLock::tryLockFolder(folder, lock);
        if (s.ok() || s.code() != EWOULDBLOCK) return lock;
        if (!told)
            shell.setProgress(
                QStringLiteral("他の保存処理がリストファイルを使っています。"
                               "終わるまで待っています"));
        shell.yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

ArchiveEngine::ListFile ArchiveEngine::writeListFile(const Period& period) {
    ListFile list{layout_.listFile()};
    list.locks.push_back(lockListFolder(shell_, list.path));
    shell_.yield();
    const std::string utf8 = listLines(period, list.lines).toStdString();
    // The list is in the narrow code page when every name converts there and back
    // unchanged; otherwise in UTF-8, marked as such, so that the archiver finds the very
    // folders listed (a 〜 or an é in a folder name must not become another name).
    const auto exact = lha::toExactCp932(utf8);
    const std::string bytes = exact ? *exact : "\xEF\xBB\xBF" + utf8;
    list.failure = replaceFile(fs_, list.path, bytes);
    if (refusedHere(list.failure)) {
        // Installed where the operator cannot write: the list goes to the cache folder.
        list.path = layout_.fallbackListFile();
        list.failure = makeFolder(fs_, list.path.substr(0, list.path.rfind('/')), Levels::All);
        if (list.failure.ok()) {
            list.locks.push_back(lockListFolder(shell_, list.path));
            list.failure = replaceFile(fs_, list.path, bytes);
        }
    }
    shell_.yield();
    return list;
}

ArchiveReport ArchiveEngine::Bk_PdfArchive(const Pass& pass) {
    ArchiveReport report;
    const ListFile list = writeListFile(pass.period);
    report.listFile = QString::fromStdString(list.path);
    for (const int year : pass.period.archiveYears(pass.saveYear)) {
        YearArchive result{year, ArchiveOutcome::Failed};
        if (fs_.info((settings_.PdfDir + QString::number(year)).toStdString()).kind ==
            fsys::Kind::Missing) {
            result.outcome = ArchiveOutcome::NoPdfFolder;
            result.reason = noPdfFolderReason(settings_.PdfDir, year);
        } else if (!list.failure.ok()) {
            result.reason = listFailureReason(report.listFile, reasonOf(list.failure));
        } else if (list.lines == 0) {
            result.outcome = ArchiveOutcome::NoMonthFolders;
            result.reason = noMonthFoldersReason(pass.period.fromText(), pass.period.toText());
        } else {
            result = archiveYear(year, list.path);
        }
        report.years.push_back(result);
    }
    return report;
}

YearArchive ArchiveEngine::archiveYear(int year, const std::string& listFile) {
    YearArchive result{year, ArchiveOutcome::Failed};
    // A BKUP folder that cannot be made shows as the year folder's failure just below.
    (void)makeBkupFolder(layout_, fs_);
    const QString folder = QString::fromStdString(layout_.yearFolder(year));
    // Asked about, as the operator knows it, before the archive needs the folder.
    Path_MakeFolder(shell_, folder, fs_);

    GenerationRequest request;
    request.kind = ArchiveKind::Pdf;
    request.year = year;
    request.listFile = listFile;
    const GenerationResult made = archiveGeneration(layout_, request, shell_, archiver_, fs_);
    const LzhResult& packed = made.packed;
    result.seconds = made.seconds;
    switch (made.outcome) {
        case GenerationResult::Outcome::Archived:
            break;
        case GenerationResult::Outcome::NotMoved:
            result.outcome = ArchiveOutcome::NotMoved;
            result.reason =
                notMovedReason(QString::fromStdString(made.fresh), reasonOf(made.failure));
            return result;
        case GenerationResult::Outcome::PackFailed:
        case GenerationResult::Outcome::Stopped:  // never asked for: no stop is passed
            result.code = packed.code;
            result.reason = archiverFailureReason(packed.code, packed.message);
            return result;
        case GenerationResult::Outcome::NoYearFolder:
            result.reason = yearFolderReason(folder, reasonOf(made.failure));
            return result;
        case GenerationResult::Outcome::ListFailed:  // the list is written already
            result.reason =
                listFailureReason(QString::fromStdString(listFile), reasonOf(made.failure));
            return result;
    }
    result.outcome = ArchiveOutcome::Archived;
    result.archive = QString::fromStdString(made.archive);
    result.skipped = packed.skipped;
    result.files = packed.files;
    result.bytesIn = packed.bytesIn;
    result.bytesOut = packed.bytesOut;
    shell_.appendMessage(kCrLf + QStringLiteral("Fendral ＰＤＦバックアップ") + kCrLf +
                         QStringLiteral("保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= 1 )") +
                         kCrLf + QStringLiteral("最新は　") + result.archive +
                         QStringLiteral(" です。"));
    // What the archiver had to pass over (a pipe or a device in a month folder, a link out
    // of the PDF folder) is named, so nothing is left out without the operator knowing.
    for (const QString& skipped : packed.skipped)
        shell_.appendMessage(kCrLf + QStringLiteral("　圧縮しなかったもの: ") + skipped);
    return result;
}

}  // namespace engine
