#include "engine/pass_summary.h"

#include <cerrno>

#include "engine/log_file.h"
#include "engine/messages.h"

namespace engine {
namespace {

constexpr qint64 kLogLimit = 1 << 20;  // the log keeps about its last megabyte

QString megabytes(unsigned long long bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" MB");
}

QString seconds(double s) {
    return QString::number(s, 'f', 1) + QStringLiteral(" 秒");
}

QString outcomeWord(int exitCode) {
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
    for (const TableRows& t : copy.tables)
        lines << QStringLiteral("　%1 %2: 残 %3 件 / 削除 %4 件")
                     .arg(t.database, t.table)
                     .arg(t.kept)
                     .arg(t.inSource - t.kept);
    if (copy.outcome == CopyOutcome::InUse)
        lines << QStringLiteral("　%1 が使用中: コピーしていません").arg(copy.inUse);
    if (!copy.failure.isEmpty())
        lines << QStringLiteral("　") +
                     QString(copy.failure).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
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
        for (const QString& s : y.skipped) lines << QStringLiteral("　　圧縮しなかったもの: ") + s;
    }
}

}  // namespace

QString logPath(const BackupLayout& layout) {
    return layout.bkupFolder() + QStringLiteral("tarnwick.log");
}

QStringList summaryLines(const PassRecord& record) {
    QStringList lines;
    lines << QStringLiteral("【処理結果】 %1 期間 %2～%3 保存年 %4")
                 .arg(outcomeWord(record.exitCode), record.pass.period.fromText(),
                      record.pass.period.toText())
                 .arg(record.pass.saveYear);
    if (record.copy) copyLines(*record.copy, lines);
    if (record.archive) archiveLines(*record.archive, lines);
    if (!record.failure.isEmpty())
        lines << QStringLiteral("理由: ") +
                     QString(record.failure).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return lines;
}

void appendToLog(const BackupLayout& layout, fsys::FileSystem& fs, const QDateTime& when,
                 const QStringList& lines) {
    QByteArray text;
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const QString& line : lines) text += (stamp + QStringLiteral(" ") + line + u'\n').toUtf8();
    (void)appendLog(fs, logPath(layout), text, kLogLimit);  // the summary is shown already
}

}  // namespace engine
