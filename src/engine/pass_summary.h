#pragma once
// The summary of a pass: what the copy kept and deleted per table, what the archive
// packed (files and bytes in and out, the archive's name), how long each step took, and
// how the pass ended. The screen shows it in the message area after the product's own
// report; the same lines, with a timestamp, go to the log file in the BKUP folder.

#include "engine/backup_layout.h"
#include "engine/outcomes.h"
#include "engine/pass.h"
#include "platform/fs/file_system.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace engine {

struct PassRecord {
    Pass pass;
    std::optional<CopyReport> copy;        // when the databases were asked for
    std::optional<ArchiveReport> archive;  // when the PDF files were asked for
    int exitCode = 0;                      // ui::ExitCode
    QString failure;                       // the reason, when the pass did not end done
};

// The summary lines (without line ends).
[[nodiscard]] QStringList summaryLines(const PassRecord& record);

// Appends `lines` with `when` and the outcome to the log file in the BKUP folder; the log
// keeps about its last megabyte. The log is for people: nothing reads it back. A log that
// cannot be written is passed over (the pass has said everything on the screen already), and
// so is anything at the log's name that is not a log of ours (log_file.h: setLogAside moves
// it away first).
void appendToLog(const BackupLayout& layout, fsys::FileSystem& fs, const QDateTime& when,
                 const QStringList& lines);

// Where the log is kept.
[[nodiscard]] QString logPath(const BackupLayout& layout);

}  // namespace engine
