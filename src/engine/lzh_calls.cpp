#include "engine/lzh_calls.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/paths.h"
#include "platform/process/stop_signals.h"

namespace engine {
namespace {

// Progress reaches the window at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Runs the archiver on a thread of its own; meanwhile the window thread repaints, takes
// the latest progress a few times a second and shows it after the progress line's text.
lha::PackReport runOffTheWindowThread(ui::Shell& shell, const Archiver& archiver,
                                      const std::string& command) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool fresh = false;
    lha::Progress latest;
    lha::PackReport report;

    lha::RunOptions options;
    // A stop signal cancels the archiver (the target stays as it was); the pass stops once
    // it has returned, not while it still writes.
    options.cancel = &process::stopRequested();
    const process::StopHold hold;
    options.progress = [&](const lha::Progress& p) {
        const std::lock_guard<std::mutex> lock(mutex);
        latest = p;
        fresh = true;
    };
    std::thread worker([&] {
        lha::PackReport r = archiver(command, options);
        const std::lock_guard<std::mutex> lock(mutex);
        report = std::move(r);
        done = true;
        changed.notify_one();
    });

    const QString text = shell.progress();
    // Once everything is packed the archiver still writes the archive out and reads it back
    // before it returns; the line says so, with the seconds that has taken.
    std::optional<std::chrono::steady_clock::time_point> packedAt;
    lha::Progress packedCounts;
    for (;;) {
        lha::Progress shown;
        bool show = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, kProgressEvery, [&] { return done; });
            if (done) break;
            show = fresh;
            shown = latest;
            fresh = false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (show) {
            shell.setProgress(text + QStringLiteral("　") + progressCounts(shown));
            const bool packed = shown.filesTotal > 0 && shown.filesDone == shown.filesTotal &&
                                shown.bytesDone == shown.bytesTotal;
            packedAt = packed ? std::optional(now) : std::nullopt;
            packedCounts = shown;
        } else if (packedAt) {
            const double seconds = std::chrono::duration<double>(now - *packedAt).count();
            shell.setProgress(text + QStringLiteral("　") + progressCounts(packedCounts) +
                              QStringLiteral("　書き出しと確認 %1 秒")
                                  .arg(std::floor(seconds * 2) / 2, 0, 'f', 1));
        }
        shell.yield();
    }
    worker.join();
    if (latest.filesTotal > 0)
        shell.setProgress(text + QStringLiteral("　") + progressCounts(latest));
    return report;
}

QString packCommand(const QString& archive, const QString& listPath) {
    const QString q = QStringLiteral("\"");
    return lzhSwitches() + q + archive + q + QStringLiteral(" @") + q + listPath + q;
}

LzhResult runArchiver(ui::Shell& shell, const Archiver& archiver, const QString& command);

}  // namespace

Archiver defaultArchiver() {
    return [](const std::string& commandLine, const lha::RunOptions& options) {
        return lha::runCommand(commandLine, options);
    };
}

QString errorCodeText(int code) {
    return QString::number(static_cast<quint32>(code), 16).toUpper();
}

QString progressCounts(const lha::Progress& p) {
    const double mb = 1024.0 * 1024.0;
    const int percent =
        p.bytesTotal == 0 ? 100 : static_cast<int>(p.bytesDone * 100 / p.bytesTotal);
    return QStringLiteral("%1/%2 ファイル %3/%4 MB %5%")
        .arg(p.filesDone)
        .arg(p.filesTotal)
        .arg(static_cast<double>(p.bytesDone) / mb, 0, 'f', 1)
        .arg(static_cast<double>(p.bytesTotal) / mb, 0, 'f', 1)
        .arg(percent);
}

QString lzhArchiveName(const QString& archivePath) {
    return Path_StripExt(archivePath) + QStringLiteral(".lzh");
}

LzhResult Lzh_PackList(ui::Shell& shell, const Archiver& archiver, const QString& archivePath,
                       const QString& listPath) {
    const QString archive = lzhArchiveName(archivePath);
    return Lzh_Execute(shell, archiver, packCommand(archive, listPath), archive);
}

LzhResult Lzh_PackNew(ui::Shell& shell, const Archiver& archiver, const QString& archivePath,
                      const QString& listPath) {
    return runArchiver(shell, archiver, packCommand(lzhArchiveName(archivePath), listPath));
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
    return runArchiver(shell, archiver, command);
}

namespace {

LzhResult runArchiver(ui::Shell& shell, const Archiver& archiver, const QString& command) {
    // The command line reaches the archiver as the system names the paths (UTF-8): a
    // folder whose name the narrow code page cannot hold is found all the same.
    const lha::PackReport report = runOffTheWindowThread(shell, archiver, command.toStdString());
    LzhResult result;
    result.message = QString::fromStdString(report.message);
    result.files = report.filesWritten;
    result.bytesIn = report.bytesIn;
    result.bytesOut = report.bytesOut;
    for (const lha::Skipped& s : report.skipped)
        result.skipped << QString::fromStdString(s.path) + QStringLiteral(" (") +
                              QString::fromStdString(s.why) + QStringLiteral(")");
    if (report.code != 0) {
        shell.msgBox(
            QStringLiteral("圧縮に失敗しました。Error Code:0x") + errorCodeText(report.code),
            ui::kOkOnly | ui::kCritical, QStringLiteral("Failed"));
        result.outcome = LzhOutcome::Failed;
        result.code = report.code;
    }
    return result;
}

}  // namespace

}  // namespace engine
