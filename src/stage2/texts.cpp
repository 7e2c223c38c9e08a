/*
 * Builds every text the second stage shows: fixed captions and closing messages, progress lines
 * filled with counts and file names through QString::arg, and the reasons a run stops. Reasons
 * that carry a system detail put it on a second line after CR LF and two full-width spaces, worded
 * by engine::systemReasonsInJapanese. The in-use and archive-failure reasons add that line only
 * when the detail is not empty. The functions keep no state of their own.
 */
#include "stage2/texts.h"

#include "engine/lzh_calls.h"
#include "engine/messages.h"

namespace stage2 {
namespace {

// CR LF joins the lines of every multi-line text here, the same separator the run uses when it
// joins its summary lines and fault reasons.
const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

QString programTitle() {
    return QStringLiteral("Tarnwick2");
}

QString windowCaption() {
    return QStringLiteral("ＤＢの最適化＆圧縮保存 [Tarnwick2]");
}

QString bannerText(int year) {
    return QStringLiteral("ＤＢの最適化＆圧縮保存　%1年").arg(year);
}

// The chained arg calls fill %1, %2 and %3 in turn: ("ZNpdf.mdb", 5, 30) names the file and ends
// with 5/30 秒.
QString waitingProgress(const QString& fileName, int waitedSeconds, int boundSeconds) {
    return QStringLiteral("[BKUPﾎﾙﾀﾞ]の %1 の解放を待っています　%2/%3 秒")
        .arg(fileName)
        .arg(waitedSeconds)
        .arg(boundSeconds);
}

QString checkProgress(int n, int total, const QString& fileName) {
    return QStringLiteral("ＤＢのチェック %1/%2 : %3").arg(n).arg(total).arg(fileName);
}

QString compactProgress(int n, int total, const QString& fileName) {
    return QStringLiteral("ＤＢの最適化 %1/%2 : %3").arg(n).arg(total).arg(fileName);
}

QString archiveProgress(const QString& archiveName) {
    return QStringLiteral("ＤＢを [BKUP]ﾎﾙﾀﾞ に圧縮保存 : ") + archiveName;
}

QString endProgress(bool done) {
    return done ? QStringLiteral("最適化＆圧縮保存　終了")
                : QStringLiteral("最適化＆圧縮保存　中止");
}

// With an empty `first` the middle line says the copy holds no dated row at all; otherwise
// arg(first, last) fills both ends of the range at once, e.g. 20210105～20211228. The run shows
// this question with Yes/No, No being the default.
QString staleQuestion(const QString& fileName, int year, const QString& first,
                      const QString& last) {
    const QString held = first.isEmpty()
                             ? QStringLiteral("日付のあるデータがありません。")
                             : QStringLiteral("データの日付は %1～%2 です。").arg(first, last);
    return QStringLiteral("[BKUPﾎﾙﾀﾞ]の %1 に %2 年のデータがありません。")
               .arg(fileName)
               .arg(year) +
           kCrLf + QStringLiteral("　") + held + kCrLf +
           QStringLiteral("　別の年の保存で作られたコピーかもしれません。") + kCrLf + kCrLf +
           QStringLiteral("このまま最適化＆圧縮保存しますか?");
}

QString doneMessage() {
    return QStringLiteral("ＤＢの最適化＆圧縮保存は終了しました。");
}

QString stoppedMessage(const QString& reason) {
    return QStringLiteral("ＤＢの最適化＆圧縮保存は中止しました。") + kCrLf + reason;
}

// Starts from the engine's in-use wording, so the operator reads the same words for this cause in
// both stages; the detail line is added only when the caller has one.
QString inUseReason(const QString& baseName, const QString& detail) {
    QString text = engine::inUseMessage(baseName);
    if (!detail.isEmpty())
        text += kCrLf + QStringLiteral("　　") + engine::systemReasonsInJapanese(detail);
    return text;
}

// Unlike inUseReason, the detail line is always added, even when `detail` is empty.
QString cannotTellReason(const QString& detail) {
    return QStringLiteral("[BKUPﾎﾙﾀﾞ]のＤＢが使用中かどうか分かりません。") + kCrLf +
           QStringLiteral("　　") + engine::systemReasonsInJapanese(detail);
}

QString staleRefusedReason(int year) {
    return QStringLiteral("%1 年のデータがないコピーのため、最適化も圧縮保存もしませんでした。")
        .arg(year);
}

QString sourceInBkupReason(const QString& source) {
    return QStringLiteral("%1 は作業中のＤＢで、[BKUPﾎﾙﾀﾞ]の中にあります。").arg(source) + kCrLf +
           QStringLiteral("　作業中のＤＢは最適化も圧縮保存もしません。設定を確認してください。");
}

QString copyFaultReason(const QString& fileName, const QString& detail) {
    return QStringLiteral("[BKUPﾎﾙﾀﾞ]の %1 を使えません。").arg(fileName) + kCrLf +
           QStringLiteral("　　") + engine::systemReasonsInJapanese(detail);
}

QString compactFailedReason(const QString& fileName, const QString& detail) {
    return QStringLiteral("%1 を最適化できません (コピーは元のままです)。").arg(fileName) + kCrLf +
           QStringLiteral("　　") + engine::systemReasonsInJapanese(detail);
}

// Takes the name already worked out by the caller; the run passes process::signalName of the
// received number.
QString stopSignalReason(const QString& signalName) {
    return QStringLiteral("中断 (%1 を受けました)。以前の保存ファイルは元のままです。")
        .arg(signalName);
}

// The code appears after 0x as engine::errorCodeText writes it; the detail line follows only when
// it is not empty.
QString archiveFailedReason(int code, const QString& detail) {
    QString text =
        QStringLiteral("圧縮に失敗しました (Error Code:0x%1)。以前の保存ファイルは元のままです。")
            .arg(engine::errorCodeText(code));
    if (!detail.isEmpty())
        text += kCrLf + QStringLiteral("　　") + engine::systemReasonsInJapanese(detail);
    return text;
}

}  // namespace stage2
