#include "engine/messages.h"

namespace engine {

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

QString handOffMessage() {
    return QStringLiteral(
        " この後、最適化＆圧縮保存のプログラムが起動\r\n\r\nこのプログラムは終了します。");
}

}  // namespace engine
