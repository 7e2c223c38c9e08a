#pragma once
// The year's database archive: the compacted copies packed into
// BKUP/<year>/BKDB<year>_No1.LZH by the project's archiver, with five generations kept by
// the same rule as the PDF archive.
//
// The new archive is made under the layout's fresh name and verified by the archiver
// (every CRC read back) before it is renamed; only then do the generations move up (5
// goes, 4 -> 5 ... 1 -> 2, new -> 1), one synced rename at a time. A move an earlier run
// could not finish is completed first. A failure before the move leaves every generation
// exactly as it was; a failure during the move leaves every archive under some name, and
// the next run completes the move.

#include "engine/backup_layout.h"
#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "stage2/copies.h"
#include "stage2/report.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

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
[[nodiscard]] QString dbListFile(const engine::BackupLayout& layout);

// The list's one line: the BKUP folder as base, then the copies' file names.
[[nodiscard]] std::string dbListBytes(const engine::BackupLayout& layout,
                                      const std::vector<Copy>& copies);

// Packs `copies` into the year's new generation 1. The archiver's progress goes after the
// progress line's text; it runs off the window thread. A failure of the archiver is also
// shown in the archiver's own box (through `shell`). When `stopped` says so once the
// archiver has returned (it was cancelled, or it finished meanwhile) the new archive is
// removed and the step ends Stopped before the generations move; a move under way is
// always finished.
ArchiveStep archiveCopies(const engine::BackupLayout& layout, int year,
                          const std::vector<Copy>& copies, ui::Shell& shell,
                          const engine::Archiver& archiver, fsys::FileSystem& fs,
                          const std::function<bool()>& stopped = {});

// The project's archiver working through `fs` (every change it makes on disk).
[[nodiscard]] engine::Archiver archiverOn(fsys::FileSystem& fs);

}  // namespace stage2
