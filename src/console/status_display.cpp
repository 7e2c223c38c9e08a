/*
 * Builds the existing-archive status text shown on the screen. archiveStatus may start with the
 * whole-period block and then, when years are asked for, adds one year block for each year the
 * period's archiveYears gives for the save year. A database block follows each year block only
 * when that year's database archive is on disk. Every block checks the disk through the given file
 * system and reads dates and times through fileAttr.
 */
#include "console/status_display.h"

#include "engine/lzh_calls.h"
#include "engine/paths.h"
#include "settings/file_times.h"

namespace console {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The date comes from Dt_FileDate, called with the "L" argument, and the time from Dt_FileTime,
// both for the same path.
QString lastWritten(files::FileAttr* fileAttr, const QString& path) {
    return QStringLiteral("　前回のバックアップ YYYYYMMDD : ") +
           settings::Dt_FileDate(fileAttr, path, QStringLiteral("L")) +
           QStringLiteral(" / hhmm : ") + QString::number(settings::Dt_FileTime(fileAttr, path));
}

QString wholePeriodBlock(const engine::BackupLayout& layout, files::FileAttr* fileAttr,
                         fsys::FileSystem& fs) {
    const QString archive = QString::fromStdString(layout.wholePeriodArchive());
    // Only a regular file counts: a folder or anything else at the archive's path is reported as
    // no archive.
    if (fs.info(layout.wholePeriodArchive()).kind != fsys::Kind::File)
        return QStringLiteral("◎　ＤＢ バックアップ ファイルは＜年間分の保存＞") + kCrLf +
               QStringLiteral("　有りません") + kCrLf + kCrLf;
    return QStringLiteral("◎　ＤＢ バックアップ ファイルは＜年間間分の保存＞") + kCrLf +
           QStringLiteral("　[ ") + archive + QStringLiteral(" ]です。") + kCrLf +
           lastWritten(fileAttr, archive) + kCrLf + kCrLf;
}

// The year's database archive, made by the second stage: shown in the same form as the PDF
// archive once it exists (nothing when it does not).
QString databaseArchiveBlock(const engine::BackupLayout& layout, int year,
                             files::FileAttr* fileAttr, fsys::FileSystem& fs) {
    const QString newest =
        QString::fromStdString(layout.generationPath(engine::ArchiveKind::Database, year, 1));
    const auto found = engine::findNoCase(
        fs, layout.yearFolder(year), layout.generationName(engine::ArchiveKind::Database, year, 1));
    // A missing name, or a match that is not a regular file, yields an empty block, so
    // archiveStatus adds nothing for this year.
    if (!found || fs.info(*found).kind != fsys::Kind::File) return {};
    return QStringLiteral("◎　指定年　ＤＢ 圧縮保存ファイル: ") + QString::number(year) +
           QStringLiteral(" 年の保存＞") + kCrLf + QStringLiteral("　[ ") +
           engine::lzhArchiveName(newest) + QStringLiteral(" ]です。") + kCrLf +
           lastWritten(fileAttr, QString::fromStdString(*found)) + kCrLf + kCrLf;
}

QString yearBlock(const engine::BackupLayout& layout, int year, files::FileAttr* fileAttr,
                  fsys::FileSystem& fs) {
    const QString y = QString::number(year);
    const QString folder = QString::fromStdString(layout.yearFolder(year)) + settings::separator();
    // Only a missing year folder gives the "no folder" block; a path of any other kind goes on to
    // the archive lookup.
    if (fs.info(layout.yearFolder(year)).kind == fsys::Kind::Missing)
        return QStringLiteral("◎　年保存のホルダ なし: ") + y + QStringLiteral(" 年") + kCrLf +
               QStringLiteral("　[ ") + folder + QStringLiteral(" ]") + kCrLf + kCrLf;
    // The status names the newest archive as the archiver makes it (".lzh"); the name on
    // disk is compared without regard to letter case.
    const QString newest =
        QString::fromStdString(layout.generationPath(engine::ArchiveKind::Pdf, year, 1));
    const QString shown = engine::lzhArchiveName(newest);
    const auto found = engine::findNoCase(fs, layout.yearFolder(year),
                                          layout.generationName(engine::ArchiveKind::Pdf, year, 1));
    // An existing archive is named in its ".lzh" form, but its date and time are read from the
    // name actually found on disk.
    if (found && fs.info(*found).kind == fsys::Kind::File)
        return QStringLiteral("◎　指定年　ＤＢ・ＰＤＦ 圧縮保存ファイル: ") + y +
               QStringLiteral(" 年の保存＞") + kCrLf + QStringLiteral("　[ ") + shown +
               QStringLiteral(" ]です。") + kCrLf +
               lastWritten(fileAttr, QString::fromStdString(*found)) + kCrLf + kCrLf;
    // This block is used both when no name matches and when the match is not a regular file.
    return QStringLiteral("◎　指定年　ＤＢ・ＰＤＦ 圧縮保存: ") + y +
           QStringLiteral(" 年の保存＞") + kCrLf + QStringLiteral("　") + y +
           QStringLiteral("年の以下の LZH File は新規で作成されます。") + kCrLf + shown;
}

}  // namespace

QString archiveStatus(const engine::BackupLayout& layout, const StatusRequest& request,
                      files::FileAttr* fileAttr, ui::Shell& shell, fsys::FileSystem& fs) {
    QString text;
    if (request.wholePeriod) text = wholePeriodBlock(layout, fileAttr, fs);
    // Without the year blocks the result is the whole-period text alone, and it is empty when that
    // box was not asked for either.
    if (!request.years) return text;

    // The folder is made before any year block is built, so the year lookups run against a folder
    // that exists.
    if (fs.info(layout.bkupFolderPath()).kind == fsys::Kind::Missing)
        engine::Path_MakeFolder(shell, QString::fromStdString(layout.bkupFolderPath()), fs);
    for (int year : request.period.archiveYears(request.saveYear)) {
        text += yearBlock(layout, year, fileAttr, fs);
        const QString database = databaseArchiveBlock(layout, year, fileAttr, fs);
        // The "new archive" block ends on the archive's name without a line break.
        if (!database.isEmpty() && !text.endsWith(kCrLf)) text += kCrLf + kCrLf;
        text += database;
    }
    return text;
}

}  // namespace console
