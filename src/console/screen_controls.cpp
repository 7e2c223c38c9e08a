#include "console/screen_controls.h"

#include "common/version.h"

namespace console {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString stepList() {
    return QStringLiteral("◎「DB 保存有り」の時、以下の処理となります。") + kCrLf +
           QStringLiteral("　１．ＤＢを [BKUP]ﾎﾙﾀﾞ にコピーし、データ整理されます。") + kCrLf +
           kCrLf + QStringLiteral("　－－－　以下別ﾌﾟﾛｸﾞﾗﾑが起動されます。－－－") + kCrLf + kCrLf +
           QStringLiteral("　２．ＤＢから保存年以外のデータを削除し、最適化します。") + kCrLf +
           QStringLiteral("　３．ＤＢを [BKUP]ﾎﾙﾀﾞ に圧縮保存します。") + kCrLf +
           QStringLiteral("　４．保存年の [PDFﾌｧｲﾙ] を圧縮保存します。");
}

QString versionTip() {
    return QStringLiteral("Tarnwick ") + QString::fromLatin1(common::programVersion());
}

QString periodBoxCaption() {
    return QStringLiteral(
               "抽出保存する期間 (From To) "
               "をセットします。　「ＤＢ、領収書(ＰＤＦ）ファイル」の保存") +
           kCrLf + kCrLf +
           QStringLiteral("　　チェツクすると　（指定期間のデータを縮小縮小圧縮で保存されます。）");
}

}  // namespace

const std::vector<ControlRow>& screenControls() {
    using K = ControlKind;
    // One row per control; kept in columns for reading, so not left to the formatter.
    // clang-format off
    static const std::vector<ControlRow> rows = {
        // name, kind, parent, caption, tip, left, top, width, height, flags, text, back, tab
        // The banner's tip tells which version of the program this is.
        {"Label2", K::Label, {}, "年間保存 ＤＢ、ＰＤＦの圧縮保存", versionTip(),
         960, 0, 6330, 375, kBanner | kCentred, kBlue, kLightOrange},
        // The whole-period option lies mostly outside the window and is not offered here;
        // its status block still follows its tick.
        {"Chk_Bkup_0", K::CheckBox, {}, "データーファイル(DB) <== 全期間", "全期間の「データーファイル(DB)」",
         7680, 0, 3255, 375, kHidden, kNoColour, kNoColour, 3},
        {"Lbl_KMSG_1", K::Label, {}, "　　　選　　　　択", {},
         0, 480, 11820, 255, 0, kNoColour, kGreen},
        {"Chk_Bkup_1", K::CheckBox, {}, periodBoxCaption(), {},
         120, 840, 7455, 975, 0, kNoColour, kLightCyan, 2},
        {"Ch_DBsel_0", K::PlainCheckBox, {}, "DB 保存有り", {},
         7800, 1080, 1935, 255, kChecked, kNoColour, kNoColour, 11},
        {"Ch_DBsel_1", K::PlainCheckBox, {}, "ｐｄｆ 保存有り", {},
         7800, 1440, 1935, 255, kChecked, kNoColour, kNoColour, 12},
        {"Lbl_KMSG_0", K::Label, {}, "整理する期間指定", {},
         480, 1860, 2100, 255, kCentred, kNoColour, kGreen},
        {"ImDate_Kensaku_0", K::DateField, {}, {}, {},
         2520, 1800, 1095, 330, 0, kNoColour, kNoColour, 9},
        {"ImDate_Kensaku_1", K::DateField, {}, {}, {},
         4080, 1800, 1095, 330, 0, kNoColour, kNoColour, 10},
        {"Label1", K::Label, {}, "～", {},
         3720, 1905, 255, 225, kBold},
        {"Frame2", K::Frame, {}, {}, {},
         5280, 1800, 2460, 380},
        {"Opt_Ptn_0", K::OptionButton, "Frame2", "年間", {},
         100, 120, 700, 200, kChecked | kFitText, kNoColour, kNoColour, 4},
        {"Opt_Ptn_2", K::OptionButton, "Frame2", "前年", "選択年の前年表示",
         945, 120, 700, 200, kFitText, kNoColour, kNoColour, 5},
        {"Opt_Ptn_3", K::OptionButton, "Frame2", "次年", {},
         1680, 120, 700, 200, kFitText, kNoColour, kNoColour, 6},
        {"Lbl_KMSG_2", K::Label, {}, "保存年名称", {},
         360, 2160, 2100, 255, kCentred, kNoColour, kGreen},
        {"ImNum_Kensaku", K::NumberField, {}, {}, "保存年ホルダ名称をセット・・ＤＢ名称でも使用します。",
         2520, 2160, 795, 345, 0, kNoColour, kNoColour, 1},
        {"Label6", K::Label, {}, "‥保存年ホルダ名称をセット・・ＤＢ名称でも使用", {},
         3600, 2280, 3645, 180, kFitText},
        {"Label4", K::Label, {}, "処理の順序⇒", {},
         960, 2640, 1440, 225, kBold | kRightAligned, kNoColour, kLightOrange},
        // Eight lines: the list may reach down to the message area if the font needs it.
        {"Label3", K::Label, {}, stepList(), {},
         2505, 2760, 5040, 1440, kTopLeft | kReachDown, kBlue},
        {"Lbl_Message", K::MessageArea, {}, {}, {},
         120, 4440, 9735, 1695},
        {"Cmd_Syori_0", K::Button, {}, "バックアップ処理　開始", {},
         360, 6360, 5175, 375, 0, kNoColour, kCyan, 8},
        {"Cmd_Syori_1", K::Button, {}, "終　了", "「中止」し、処理区分へ",
         5880, 6360, 1815, 375, 0, kNoColour, kLightOrange, 7},
        {"Picture1", K::Picture, {}, {}, {},
         0, 7035, 10215, 375},
        {"Label5", K::Label, "Picture1", {}, {},
         0, 0, 11055, 375, 0, kNoColour, kGreen},
    };
    // clang-format on
    return rows;
}

}  // namespace console
