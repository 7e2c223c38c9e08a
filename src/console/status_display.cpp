// The existing-archive status: which archives exist for the whole period and for each
// year of the period, and when they were last written.

#include "console/frm_db_bk.h"
#include "engine/paths.h"
#include "settings/file_times.h"

#include <filesystem>

namespace console {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

bool fileExists(const QString& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path.toStdString(), ec);
}

bool entryExists(const QString& path) {
    std::error_code ec;
    return std::filesystem::exists(path.toStdString(), ec);
}

QString first4(qint64 n) {
    return QString::number(n).left(4);
}

}  // namespace

void frmDbBk::Chk_Bkup_MouseUp(std::int16_t) {
    const QString& henDir = settings_.HenDir;
    const QString sep = settings::separator();
    Lbl_Message->setText(QString());

    auto when = [this](const QString& path) {
        return QStringLiteral("　前回のバックアップ YYYYYMMDD : ") +
               settings::Dt_FileDate(fileAttr_.get(), path, QStringLiteral("L")) +
               QStringLiteral(" / hhmm : ") +
               QString::number(settings::Dt_FileTime(fileAttr_.get(), path));
    };

    if (Chk_Bkup[0]->isChecked()) {
        const QString dbArchive = henDir + QStringLiteral("BKUP") + QStringLiteral("1.lzh");
        if (fileExists(dbArchive)) {
            Lbl_Message->setText(
                QStringLiteral("◎　ＤＢ バックアップ ファイルは＜年間間分の保存＞") + kCrLf +
                QStringLiteral("　[ ") + dbArchive + QStringLiteral(" ]です。") + kCrLf +
                when(dbArchive) + kCrLf + kCrLf);
        } else {
            Lbl_Message->setText(QStringLiteral("◎　ＤＢ バックアップ ファイルは＜年間分の保存＞") +
                                 kCrLf + QStringLiteral("　有りません") + kCrLf + kCrLf);
        }
    }
    if (!Chk_Bkup[1]->isChecked()) return;

    const QString bkup = henDir + QStringLiteral("BKUP");
    if (!entryExists(bkup)) engine::Path_MakeFolder(*this, bkup);

    const int a = first4(PrdFrom).toShort();
    const int b = first4(PrdTo).toShort();
    for (int y = a; y <= b; ++y) {
        if (y > SaveYear) break;
        const QString ys = QString::number(y);
        const QString yearFolder = henDir + QStringLiteral("BKUP") + sep + ys + sep;
        if (!entryExists(yearFolder)) {
            appendMessage(QStringLiteral("◎　年保存のホルダ なし: ") + ys + QStringLiteral(" 年") +
                          kCrLf + QStringLiteral("　[ ") + yearFolder + QStringLiteral(" ]") +
                          kCrLf + kCrLf);
            continue;
        }
        const QString archive =
            yearFolder + QStringLiteral("BKPDF") + ys + QStringLiteral("_No1.lzh");
        // The archiver writes ".LZH"; names are compared without regard to letter case.
        const auto found = engine::findNoCase(
            yearFolder.toStdString(), QStringLiteral("BKPDF") + ys + QStringLiteral("_No1.lzh"));
        std::error_code ec;
        if (found && std::filesystem::is_regular_file(*found, ec)) {
            appendMessage(QStringLiteral("◎　指定年　ＤＢ・ＰＤＦ 圧縮保存ファイル: ") + ys +
                          QStringLiteral(" 年の保存＞") + kCrLf + QStringLiteral("　[ ") + archive +
                          QStringLiteral(" ]です。") + kCrLf +
                          when(QString::fromStdString(found->string())) + kCrLf + kCrLf);
        } else {
            appendMessage(QStringLiteral("◎　指定年　ＤＢ・ＰＤＦ 圧縮保存: ") + ys +
                          QStringLiteral(" 年の保存＞") + kCrLf + QStringLiteral("　") + ys +
                          QStringLiteral("年の以下の LZH File は新規で作成されます。") + kCrLf +
                          archive);
        }
    }
}

}  // namespace console
