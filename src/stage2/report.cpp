/*
 * Turns a Report into the exit status and the summary lines. exitCodeFor sends refusals to
 * kExitRefused, a stop to 128 plus its signal, and every failure to kExitFailed. summaryLines
 * writes its lines in a fixed order: the headline with the outcome, the reason's lines, a size
 * line per checked database, the archive and the generation move, then one line per table.
 */
#include "stage2/report.h"

#include "platform/ui/shell.h"

namespace stage2 {

int exitCodeFor(const Report& report) {
    switch (report.outcome) {
        case Outcome::Done:
            return ui::kExitDone;
        case Outcome::InUse:
        case Outcome::AnotherPass:
        case Outcome::NoPassLock:
        case Outcome::BadSettings:
        case Outcome::StaleRefused:
            return ui::kExitRefused;
        case Outcome::SourceInBkup:
        case Outcome::CopyFaulty:
        case Outcome::CompactFailed:
        case Outcome::ArchiveFailed:
        case Outcome::NotMoved:
            // The failures fall through to the shared kExitFailed after the switch, which also
            // answers a value outside the listed outcomes.
            break;
        case Outcome::Stopped:
            // SIGTERM (15) gives 143.
            return 128 + report.stopSignal;
    }
    return ui::kExitFailed;
}

QString groupedNumber(std::uint64_t n) {
    QString digits = QString::number(n);
    // Inserts from the right: "1234567" gets a comma at 4, then at 1, giving "1,234,567". The at >
    // 0 test stops a leading comma, so "123456" becomes "123,456".
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
    return digits;
}

namespace {

QString bytes(std::uint64_t n) {
    return groupedNumber(n) + QStringLiteral(" バイト");
}

QString sizeLine(const DatabaseReport& d) {
    if (d.compacted)
        return QStringLiteral("%1: 最適化 %2 → %3")
            .arg(d.fileName, groupedNumber(d.bytesBefore), bytes(d.bytesAfter));
    return QStringLiteral("%1: %2 (最適化していません)").arg(d.fileName, bytes(d.bytesBefore));
}

QString tableLine(const QString& fileName, const db::TableReport& t) {
    QString line = QStringLiteral("%1 %2: %3 件")
                       .arg(fileName, QString::fromStdString(t.name), groupedNumber(t.rows));
    // The date part is added only for a table with a dated row.
    if (!t.first.empty())
        line += QStringLiteral("　日付 %1～%2")
                    .arg(QString::fromStdString(t.first), QString::fromStdString(t.last));
    return line;
}

}  // namespace

QStringList summaryLines(const Report& report) {
    QStringList lines;
    lines << QStringLiteral("ＤＢの最適化＆圧縮保存 %1年: %2")
                 .arg(report.year)
                 .arg(report.ok() ? QStringLiteral("終了しました。")
                                  : QStringLiteral("中止しました。"));
    // A reason may hold several CRLF-separated lines; each becomes a line of its own.
    if (!report.reason.isEmpty()) lines << report.reason.split(QStringLiteral("\r\n"));
    for (const DatabaseReport& d : report.databases)
        if (d.checked) lines << sizeLine(d);
    if (!report.archive.isEmpty()) {
        lines << QStringLiteral("圧縮保存ファイル: %1 (%2)")
                     .arg(report.archive, bytes(report.archiveBytes));
        // The generation-move line appears only when an archive was made.
        lines << QStringLiteral("保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= 1 )");
    }
    for (const DatabaseReport& d : report.databases)
        for (const db::TableReport& t : d.tables) lines << tableLine(d.fileName, t);
    return lines;
}

}  // namespace stage2
