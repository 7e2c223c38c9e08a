/*
 * Turns a PassRecord into the summary lines shown to the operator and into timestamped log
 * entries. summaryLines writes a headline, then one block for each part the record holds, in the
 * order copy, archive, second stage, failure. logEntry puts a header line naming program, version,
 * user, host and exit status before those lines. appendToLog stamps each line and hands the text
 * to the capped log writer.
 */
#include "engine/pass_summary.h"

#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "common/version.h"
#include "engine/log_file.h"
#include "engine/messages.h"

namespace engine {
namespace {

// 1 << 20 is 1048576 bytes, the cap passed to both the log reader and the log appender.
constexpr qint64 kLogLimit = 1 << 20;  // the log keeps about its last megabyte

QString megabytes(unsigned long long bytes) {
    // Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" MB");
}

QString seconds(double s) {
    return QString::number(s, 'f', 1) + QStringLiteral(" 秒");
}

QString outcomeWord(int exitCode) {
    // Exit codes 0, 1 and 2 each get their own word; any other code is reported as an abnormal
    // end.
    switch (exitCode) {
        case 0:
            return QStringLiteral("終了");
        case 1:
            return QStringLiteral("失敗");
        case 2:
            return QStringLiteral("中止 (処理できません)");
        default:
            return QStringLiteral("異常終了");
    }
}

void copyLines(const CopyReport& copy, QStringList& lines) {
    lines << QStringLiteral("ＤＢ: コピー %1 / 整理 %2")
                 .arg(seconds(copy.copySeconds), seconds(copy.tidySeconds));
    // Deleted counts are derived rather than stored: a table with 120 rows in the source and 95
    // kept shows 25 deleted.
    for (const TableRows& t : copy.tables)
        lines << QStringLiteral("　%1 %2: 残 %3 件 / 削除 %4 件")
                     .arg(t.database, t.table)
                     .arg(t.kept)
                     .arg(t.inSource - t.kept);
    if (copy.outcome == CopyOutcome::InUse)
        lines << QStringLiteral("　%1 が使用中: コピーしていません").arg(copy.inUse);
    // Line ends inside the failure text become spaces, so it stays a single summary line and a
    // single stamped log line.
    if (!copy.failure.isEmpty())
        lines << QStringLiteral("　") +
                     QString(copy.failure).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

QString exitStatusText(int exitCode) {
    return outcomeWord(exitCode) + QStringLiteral(" (終了コード %1)").arg(exitCode);
}

void secondStageLines(const SecondStageRun& run, QStringList& lines) {
    // Three cases: the second stage did not start; it started but was not waited for, so its own
    // record holds the result; or it was waited for, and its exit status is shown.
    if (!run.started)
        lines << QStringLiteral("Tarnwick2: 起動できませんでした (%1)").arg(run.program);
    else if (!run.exitCode)
        lines << QStringLiteral(
            "Tarnwick2: ＤＢを引き渡します。最適化＆圧縮保存の結果は "
            "Tarnwick2 の記録にあります。");
    else
        lines << QStringLiteral("Tarnwick2: ") + exitStatusText(*run.exitCode);
}

void archiveLines(const ArchiveReport& archive, QStringList& lines) {
    lines << QStringLiteral("ＰＤＦ: リスト %1").arg(archive.listFile);
    for (const YearArchive& y : archive.years) {
        if (y.outcome == ArchiveOutcome::Archived) {
            lines << QStringLiteral("　%1年: %2 ファイル %3 → %4 (%5)  %6")
                         .arg(y.year)
                         .arg(y.files)
                         .arg(megabytes(y.bytesIn), megabytes(y.bytesOut), seconds(y.seconds),
                              y.archive);
        } else {
            lines << QStringLiteral("　%1年: ").arg(y.year) +
                         QString(y.reason).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        }
        // Skipped files are listed under their year whatever that year's outcome was.
        for (const QString& s : y.skipped) lines << QStringLiteral("　　圧縮しなかったもの: ") + s;
    }
    if (!archive.failure.isEmpty()) lines << QStringLiteral("　") + archive.failure;
}

}  // namespace

std::string logPath(const BackupLayout& layout) {
    // The folder and file name are joined without a separator, so the log lands inside the folder
    // only when bkupFolder ends with one.
    return layout.bkupFolder() + "tarnwick.log";
}

QStringList summaryLines(const PassRecord& record) {
    QStringList lines;
    // Handed over without waiting: the databases' archive is the second stage's to make.
    const bool carriesOn = record.exitCode == 0 && record.secondStage &&
                           record.secondStage->started && !record.secondStage->exitCode;
    // The first call fills %1 to %3 with the headline word and the two dates; the save year then
    // fills %4.
    lines << QStringLiteral("【処理結果】 %1 期間 %2～%3 保存年 %4")
                 .arg(carriesOn ? QStringLiteral("Tarnwick2 へ引き渡し")
                                : outcomeWord(record.exitCode),
                      record.pass.period.fromText(), record.pass.period.toText())
                 .arg(record.pass.saveYear);
    if (record.copy) copyLines(*record.copy, lines);
    if (record.archive) archiveLines(*record.archive, lines);
    if (record.secondStage) secondStageLines(*record.secondStage, lines);
    if (!record.failure.isEmpty())
        lines << QStringLiteral("理由: ") +
                     QString(record.failure).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return lines;
}

QStringList logEntry(const QString& program, int exitCode, const QStringList& lines) {
    QString user = qEnvironmentVariable("USER");
    // USER is only a fallback: the account name of the effective uid wins whenever the password
    // database knows it.
    if (const passwd* pw = ::getpwuid(::geteuid())) user = QString::fromLocal8Bit(pw->pw_name);
    QStringList entry{QStringLiteral("―― %1 %2 %3@%4 %5")
                          .arg(program, QLatin1String(common::programVersion()), user,
                               QSysInfo::machineHostName(), exitStatusText(exitCode))};
    return entry + lines;
}

QByteArray readLog(const BackupLayout& layout) {
    return readLogTail(logPath(layout), kLogLimit);
}

void appendToLog(const BackupLayout& layout, fsys::FileSystem& fs, const QDateTime& when,
                 const QStringList& lines) {
    QByteArray text;
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Every line of one call shares the same stamp and ends with a bare newline, encoded as UTF-8.
    for (const QString& line : lines) text += (stamp + QStringLiteral(" ") + line + u'\n').toUtf8();
    (void)appendLog(fs, logPath(layout), text, kLogLimit);  // the summary is shown already
}

}  // namespace engine
