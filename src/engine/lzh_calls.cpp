#include "engine/lzh_calls.h"

#include "engine/paths.h"
#include "platform/lha/cp932.h"
#include "platform/lha/unlha.h"

#include <filesystem>

namespace engine {

Archiver defaultArchiver() {
    return [](const QByteArray& commandLine) {
        return lha::Unlha(nullptr, commandLine.constData(), nullptr, 0);
    };
}

QString errorCodeText(int code) {
    return QString::number(static_cast<quint32>(code), 16).toUpper();
}

QString lzhArchiveName(const QString& archivePath) {
    return Path_StripExt(archivePath) + QStringLiteral(".lzh");
}

LzhResult Lzh_PackList(ui::Shell& shell, const Archiver& archiver, const QString& archivePath,
                       const QString& listPath) {
    const QString archive = lzhArchiveName(archivePath);
    const QString q = QStringLiteral("\"");
    const QString command =
        lzhSwitches() + q + archive + q + QStringLiteral(" @") + q + listPath + q;
    return Lzh_Execute(shell, archiver, command, archive);
}

LzhResult Lzh_Execute(ui::Shell& shell, const Archiver& archiver, QString command,
                      const QString& archivePath) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(archivePath.toStdString(), ec)) {
        const QString question =
            archivePath +
            QStringLiteral("はすでに存在しています。\r\nファイルを上書きしますか?\r\n") +
            QStringLiteral("　　[はい　]：上 書 き・・　前の保存ファイルがなくなります。\r\n") +
            QStringLiteral(
                "　　[いいえ]：追加圧縮・・　前の保存ファイルに追加します。（おすすめ）\r\n") +
            QStringLiteral("[キャンセル]：圧 縮 中 止");
        const int answer =
            shell.msgBox(question, ui::kYesNoCancel | ui::kInformation | ui::kDefaultButton2,
                         QStringLiteral("上書き確認"));
        if (answer == ui::kAnswerNo) {
            command = QStringLiteral("u") + command.mid(1);
        } else if (answer != ui::kAnswerYes) {
            shell.msgBox(QStringLiteral("圧縮をキャンセルしました。"), ui::kOkOnly | ui::kCritical,
                         QStringLiteral("Failed"));
            return {LzhOutcome::Cancelled};
        }
        // Yes: the "a" command replaces the archive only once the new one is complete and
        // verified, so the old one is not deleted beforehand and survives a failure.
    }

    int result = lha::kUnlhaBadCommandLine;
    if (const auto narrow = lha::utf8ToCp932(command.toStdString())) {
        result = archiver(QByteArray::fromStdString(*narrow));
    }
    // A path that the narrow code page cannot hold never reaches the archiver; it is
    // reported like a command line the archiver refuses.
    if (result != 0) {
        shell.msgBox(QStringLiteral("圧縮に失敗しました。Error Code:0x") + errorCodeText(result),
                     ui::kOkOnly | ui::kCritical, QStringLiteral("Failed"));
        return {LzhOutcome::Failed, result};
    }
    return {LzhOutcome::Done};
}

}  // namespace engine
