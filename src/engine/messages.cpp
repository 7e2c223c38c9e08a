/*
 * Builds the Japanese texts that the pass flow and the long steps show the operator, each as a
 * QString made from fixed wording and the caller's values. A table pairs common errno values with
 * Japanese wording and backs two helpers. systemReason words a single error number.
 * systemReasonsInJapanese rewrites the C library's strerror text wherever it appears inside a
 * longer cause. The builders that take a free-form system cause pass it through
 * systemReasonsInJapanese first, and multi-line texts are joined with CRLF.
 */
#include "engine/messages.h"

#include "engine/lzh_calls.h"
#include "engine/outcomes.h"

#include <cerrno>
#include <cstring>

namespace engine {
namespace {

// One errno value and the Japanese words that replace its C library text.
struct SystemWords {
    int err;
    const char16_t* words;
};

// The errors a file step meets in practice; the rest keep the C library's text.
constexpr SystemWords kSystemWords[] = {
    {ENOENT, u"ファイルまたはフォルダがありません"},
    {EACCES, u"アクセス権がありません"},
    {EPERM, u"許可されていない操作です"},
    {ENOSPC, u"ディスクの空き容量がありません"},
    {EDQUOT, u"ディスク使用量の制限を超えました"},
    {EROFS, u"読み込み専用のファイルシステムです"},
    {EEXIST, u"ファイルが既に存在します"},
    {ENOTDIR, u"フォルダではありません"},
    {EISDIR, u"フォルダです"},
    {ENOTEMPTY, u"フォルダが空ではありません"},
    {EIO, u"入出力エラーです"},
    {EBUSY, u"使用中です"},
    {ENAMETOOLONG, u"ファイル名が長すぎます"},
    {EFBIG, u"ファイルが大きすぎます"},
    {EMFILE, u"開いているファイルが多すぎます"},
    {ENOMEM, u"メモリが足りません"},
    {EXDEV, u"別のファイルシステムへは移動できません"},
    {ELOOP, u"シンボリックリンクの段数が多すぎます"},
    {EAGAIN, u"一時的に使用できません"},
};

}  // namespace

// Searches the table in order and returns the first matching entry. Any other error number falls
// back to strerror's text, decoded in the local 8-bit encoding, so that text follows the current
// locale.
QString systemReason(int err) {
    for (const auto& w : kSystemWords)
        if (w.err == err) return QString::fromUtf16(w.words);
    return QString::fromLocal8Bit(std::strerror(err));
}

// For each table entry, the strerror text is worked out again at call time and every occurrence of
// it in `text` is replaced. A cause holding a file name followed by the ENOENT text keeps the name
// and gets the Japanese wording in place of the English.
QString systemReasonsInJapanese(QString text) {
    for (const auto& w : kSystemWords) {
        // In a Japanese locale the C library's text is Japanese already and is not found.
        const QString english = QString::fromLocal8Bit(std::strerror(w.err));
        if (text.contains(english)) text.replace(english, QString::fromUtf16(w.words));
    }
    return text;
}

QString yearMismatchMessage() {
    return QStringLiteral("指定年は　同じ年をセット　願います。");
}

QString notADateMessage(const QString& typed) {
    return typed + QStringLiteral(" は正しい日付ではありません。\r\n前の日付のままにします。");
}

QString reversedPeriodMessage(const QString& from, const QString& to) {
    return QStringLiteral("整理する期間の指定が正しくありません。\r\n") + from +
           QStringLiteral(" が ") + to + QStringLiteral(" より後になっています。");
}

QString inUseMessage(const QString& baseName) {
    return baseName +
           QStringLiteral("は現在使用です。\r\nメインプログラムを一度終了し、その後処理願います");
}

QString pdfDoneMessage() {
    return QStringLiteral(" ＰＤＦファィルの圧縮保存は終了しました。");
}

QString pdfNotArchivedMessage(const ArchiveReport& report) {
    QString text = QStringLiteral(" ＰＤＦファィルは圧縮保存されませんでした。");
    // The line saying there are no years is added only when no year was reported and the step did
    // not break off; a break-off is explained by report.failure below.
    if (report.years.empty() && report.failure.isEmpty())
        text += QStringLiteral("\r\n　保存年までの年がありません。");
    // Adds one line per reported year, in report order. An Archived year names its newest archive;
    // any other outcome shows the reason the step gave, which may be empty.
    for (const YearArchive& y : report.years) {
        text += QStringLiteral("\r\n　") + QString::number(y.year) + QStringLiteral("年: ");
        text += y.outcome == ArchiveOutcome::Archived
                    ? QStringLiteral("圧縮保存しました。最新は ") + y.archive +
                          QStringLiteral(" です。")
                    : y.reason;
    }
    // The break-off cause comes last, after the years the step did manage to report.
    if (!report.failure.isEmpty()) text += QStringLiteral("\r\n　") + report.failure;
    return text;
}

QString noPdfFolderReason(const QString& pdfDir, int year) {
    return QStringLiteral("ＰＤＦフォルダ [%1] に %2 年のフォルダがありません。")
        .arg(pdfDir)
        .arg(year);
}

QString noMonthFoldersReason(const QString& from, const QString& to) {
    return QStringLiteral("期間 %1～%2 の月フォルダ (B01～B12) がありません。").arg(from, to);
}

QString noPdfFilesReason(const QString& from, const QString& to) {
    return QStringLiteral("期間 %1～%2 の月フォルダに ＰＤＦファイルがありません。").arg(from, to);
}

QString listFailureReason(const QString& listFile, const QString& cause) {
    return QStringLiteral("リストファイル %1 を書けません (%2)。")
        .arg(listFile, systemReasonsInJapanese(cause));
}

QString archiverFailureReason(int code, const QString& detail) {
    static const std::pair<int, const char16_t*> words[] = {
        {0x8001, u"コマンドラインが正しくありません"},
        {0x8002, u"リストファイルを読めません"},
        {0x8003, u"ＰＤＦファイルまたはフォルダを読めません"},
        {0x8004, u"既存の圧縮ファイルが壊れています"},
        {0x8005, u"圧縮ファイルを書き込めません"},
        {0x8006, u"作成した圧縮ファイルの検査に失敗しました"},
        {0x8007, u"期間の月フォルダに ＰＤＦファイルがありません"},
        {0x8008, u"圧縮ファイルに格納できない名前または大きさのファイルがあります"},
        {0x8009, u"圧縮を中止しました"},
    };
    // A code without an entry keeps the general heading, and a listed code replaces it. The code
    // itself is always appended in hexadecimal, so 0x8005 gives its table wording followed by "
    // (Error Code:0x8005)。".
    QString text = QStringLiteral("圧縮に失敗しました");
    for (const auto& [number, meaning] : words)
        if (number == code) text = QString::fromUtf16(meaning);
    text += QStringLiteral(" (Error Code:0x") + errorCodeText(code) + QStringLiteral(")。");
    // The archiver's own detail goes on an indented second line, with any English system reasons
    // in it put into Japanese.
    if (!detail.isEmpty()) text += QStringLiteral("\r\n　　") + systemReasonsInJapanese(detail);
    return text;
}

QString noBkupFolderReason(const QString& cause) {
    return QStringLiteral("BKUP フォルダを作れません: ") + cause;
}

QString stepBrokeOffReason(const QString& cause) {
    return QStringLiteral("処理が途中で止まりました (%1)。").arg(cause);
}

QString yearFolderReason(const QString& folder, const QString& cause) {
    return QStringLiteral("年フォルダ %1 を使えません (%2)。")
        .arg(folder, systemReasonsInJapanese(cause));
}

QString notMovedReason(const QString& fresh, const QString& cause) {
    QString text =
        QStringLiteral("世代の移動に失敗しました (%1)。以前の保存ファイルは残っています。")
            .arg(systemReasonsInJapanese(cause));
    // With an empty `fresh`, the sentence naming the new archive is left out and only the failure
    // and the note about the kept files remain.
    if (!fresh.isEmpty())
        text += QStringLiteral("新しい圧縮ファイルは ") + fresh + QStringLiteral(" です。");
    return text;
}

QString copyFailureText(const QString& fileName, const db::CopyResult& copied) {
    using O = db::CopyOutcome;
    QString why;
    // Each outcome gets one heading, and IoError and Done share the generic copy-failure wording.
    switch (copied.outcome) {
        case O::SourceMissing:
            why = QStringLiteral("データベースのファイルがありません。");
            break;
        case O::SourceNotDatabase:
            why = QStringLiteral("データベースのファイルではありません（または壊れています）。");
            break;
        case O::SourceIsAccess:
            why = QStringLiteral(
                "Access (Jet) "
                "のデータベースです。このプログラムには変換済みのデータベースが必要です。");
            break;
        case O::SourceNotRegular:
            why = QStringLiteral("通常のファイルではありません。");
            break;
        case O::SourceInTargetFolder:
            why = QStringLiteral(
                "[BKUP]ﾎﾙﾀﾞ の中にあるか、コピー先と同じファイルです。設定を確認して下さい。");
            break;
        // The wait is printed with one decimal, so 2.5 seconds shows as "2.5". A zero wait falls
        // through to the long-use wording.
        case O::SourceInUse:
            // Only a write in progress keeps the copy out, and only after the wait.
            why = copied.waitedSeconds > 0
                      ? QStringLiteral("他のプログラムが書き込み中です（%1 秒待ちました）。")
                            .arg(copied.waitedSeconds, 0, 'f', 1)
                      : QStringLiteral("他のプログラムが長時間使用しています。");
            break;
        case O::SourceHotJournal:
            why = QStringLiteral(
                "書き込みの途中で終わったプログラムのジャーナル (-journal) "
                "が残っています。メインプログラムで一度開いてから処理願います。");
            break;
        case O::TargetInUse:
            why = QStringLiteral("[BKUP]ﾎﾙﾀﾞ のコピーが使用中です。");
            break;
        case O::TargetUnknown:
            why = QStringLiteral("[BKUP]ﾎﾙﾀﾞ のコピーが使用中かどうか分かりません。");
            break;
        case O::NoSpace:
            why = QStringLiteral("ディスクの空き容量が不足しています。");
            break;
        case O::NoPermission:
            why = QStringLiteral("書き込む権限がありません。");
            break;
        case O::IoError:
        case O::Done:
            why = QStringLiteral("コピーに失敗しました。");
            break;
    }
    // The copy's own system message follows on a second line, translated by
    // systemReasonsInJapanese. An empty message leaves the text ending in a bare CRLF.
    return fileName + QStringLiteral(": ") + why + QStringLiteral("\r\n") +
           systemReasonsInJapanese(QString::fromStdString(copied.message));
}

QString copyFailedMessage(const QString& failure) {
    return QStringLiteral("[BKUPﾎﾙﾀﾞ]に Copy できませんでした。\r\n") + failure;
}

QString cannotTellMessage(const QString& baseName, const QString& reason) {
    return baseName + QStringLiteral("が使用中かどうか分かりません。\r\n") +
           systemReasonsInJapanese(reason);
}

QString byteCounts(unsigned long long done, unsigned long long total) {
    const double mb = 1024.0 * 1024.0;
    // The percentage is a whole number rounded down by integer division: 3,145,728 bytes done of
    // 4,194,304 gives "3.0/4.0 MB 75%". A zero total counts as 100% instead of dividing by zero.
    const unsigned long long percent = total == 0 ? 100 : done * 100 / total;
    return QStringLiteral("%1/%2 MB %3%")
        .arg(static_cast<double>(done) / mb, 0, 'f', 1)
        .arg(static_cast<double>(total) / mb, 0, 'f', 1)
        .arg(percent);
}

QString anotherPassMessage() {
    return QStringLiteral(
        "この保存処理は既に実行中です。\r\n実行中の処理が終了してから、もう一度処理願います");
}

QString secondStageFailedMessage(const QString& program, const QString& cause) {
    return QStringLiteral("最適化＆圧縮保存のプログラムを起動できません。\r\n") + program +
           QStringLiteral("\r\n") + cause;
}

QString handOffMessage() {
    return QStringLiteral(
        " この後、最適化＆圧縮保存のプログラムが起動\r\n\r\nこのプログラムは終了します。");
}

}  // namespace engine
