#pragma once
// The year's database archive: the compacted copies packed into
// BKUP/<year>/BKDB<year>_No1.LZH by the project's archiver, with five generations kept by
// the engine's generation archive (engine/generation_archive.h), as the PDF archive is.
// What is particular to the databases is here: the list of the copies (written for the
// pack and removed after it), an archive no more readable than the copies, the stop
// signal, and the second stage's words for each outcome.

#include "engine/backup_layout.h"
#include "engine/copy_set.h"
#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "stage2/report.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace stage2 {

struct [[nodiscard]] ArchiveStep {
    Outcome outcome = Outcome::Done;  // Done, ArchiveFailed, NotMoved or Stopped
    QString reason;
    QString archive;  // generation 1, once made
    std::uint64_t bytes = 0;
    QStringList moved;
};

// The list file the archiver reads: in the BKUP folder, written for each run and removed
// after it. UTF-8 with its byte-order mark, so every file name reaches the archiver as it
// is on disk.
[[nodiscard]] std::string dbListFile(const engine::BackupLayout& layout);

// The list's one line: the BKUP folder as base, then the copies' file names.
[[nodiscard]] std::string dbListBytes(const engine::BackupLayout& layout,
                                      const engine::CopySet& copies);

// Packs `copies` into the year's new generation 1. The archiver's progress goes after the
// progress line's text; it runs off the window thread. A failure of the archiver is also
// shown in the archiver's own box (through `shell`). When `stopped` says so once the
// archiver has returned (it was cancelled, or it finished meanwhile) the new archive is
// removed and the step ends Stopped before the generations move; a move under way is
// always finished.
ArchiveStep archiveCopies(const engine::BackupLayout& layout, int year,
                          const engine::CopySet& copies, ui::Shell& shell,
                          const engine::Archiver& archiver, fsys::FileSystem& fs,
                          const std::function<bool()>& stopped = {});

// The project's archiver working through `fs` (every change it makes on disk).
[[nodiscard]] engine::Archiver archiverOn(fsys::FileSystem& fs);

}  // namespace stage2
