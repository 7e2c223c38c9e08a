#pragma once
// The summary of a pass: what the copy kept and deleted per table, what the archive
// packed (files and bytes in and out, the archive's name), how long each step took, and
// how the pass ended. The screen shows it in the message area after the product's own
// report; the same lines, with a timestamp, go to the log file in the BKUP folder.

#include "engine/backup_layout.h"
#include "engine/outcomes.h"
#include "engine/pass.h"
#include "platform/fs/file_system.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace engine {

// The second stage as far as this program knows it: whether it started and, when the pass
// waited for it (the pass without the window), how it ended.
struct SecondStageRun {
    QString program;
    bool started = false;
    std::optional<int> exitCode;  // its exit status, when waited for
};

struct PassRecord {
    Pass pass;
    std::optional<CopyReport> copy;             // when the databases were asked for
    std::optional<ArchiveReport> archive;       // when the PDF files were asked for
    std::optional<SecondStageRun> secondStage;  // once the databases were handed over
    int exitCode = 0;                           // ui::ExitCode, of both programs when waited for
    QString failure;                            // the reason, when the pass did not end done
};

// The summary lines (without line ends). Its first line, 【処理結果】, says "終了" only when
// everything asked for was saved and checked: a hand-off whose end is not waited for says
// that the second stage carries on.
[[nodiscard]] QStringList summaryLines(const PassRecord& record);

// One entry of the log: a first line naming the program and its version, the user and
// host it ran as and on, and its exit status, then `lines`.
[[nodiscard]] QStringList logEntry(const QString& program, int exitCode, const QStringList& lines);

// Appends `lines` with `when` and the outcome to the log file in the BKUP folder; the log
// keeps about its last megabyte. The log is for people: nothing reads it back. A log that
// cannot be written is passed over (the pass has said everything on the screen already), and
// so is anything at the log's name that is not a log of ours (log_file.h: setLogAside moves
// it away first).
void appendToLog(const BackupLayout& layout, fsys::FileSystem& fs, const QDateTime& when,
                 const QStringList& lines);

// Where the log is kept.
[[nodiscard]] std::string logPath(const BackupLayout& layout);

// The newest part of the log (about its last megabyte), read safely: empty when there is none
// or something other than a regular file of ours lies at its name.
[[nodiscard]] QByteArray readLog(const BackupLayout& layout);

}  // namespace engine
