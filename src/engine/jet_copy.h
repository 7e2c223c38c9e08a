#pragma once
// The year copy of a working database that the receipt system keeps as a Jet file: the
// copy in the BKUP folder is made by converting the file into a SQLite database with our
// layouts, so that the tidy-up and the second stage work on it as on any other copy.
//
// The working database is only read: a private byte copy of it is taken into the BKUP
// folder first and converted (by the converter of tarnwick-jet-import) in a child process
// of our own: a crash on a damaged file is a failed copy, not a crashed program. The copy is
// accepted only when the working file's size and modification time did not change while it was
// copied and read; otherwise it is tried again a few times and then refused, as the receipt system
// is writing. Nothing is written, created or locked beside the working database.
//
// A Jet lock file (<base>.ldb) beside the working database means the receipt system may
// have it open: the machine and user names it holds are shown in a Yes/No question and the
// copy goes on only on Yes. A lock file left behind by a crash therefore never blocks a
// site: the operator answers Yes (--yes in the window-less pass).

#include <QString>
#include <QStringList>

#include "engine/outcomes.h"
#include "engine/period.h"
#include "jetimport/jet_import.h"
#include "platform/ui/shell.h"
#include "tables/bk_copy_list.h"
#include "tables/schema.h"

namespace engine {

// True when the file begins as a Jet or ACE database ("Standard Jet DB" / "Standard ACE
// DB" at offset 4). ACE files go the same way and are refused there, with the reason.
[[nodiscard]] bool isJetDatabase(const QString& path);

// The machine and user names of the Jet lock file `ldbPath` ("MACHINE / user" per entry,
// in file order, duplicates and empty entries left out).
[[nodiscard]] QStringList jetLockHolders(const QString& ldbPath);

// The filters that leave out of a converted copy the rows the period tidy-up would delete.
[[nodiscard]] std::vector<jetimport::PeriodFilter> periodFilters(schema::Database database,
                                                                 const Period& period);

// Makes `target` (the copy in the BKUP folder, replaced when present) from the Jet file
// entry.DbSrcPath, leaving out the rows that the tidy-up of `period` would delete. True when the
// copy is made; false with report.outcome and report.failure set otherwise (InUse when the operator
// declines because of a lock file). Rows per table are added to report.tables. `database` is the
// product database the entry must be.
[[nodiscard]] bool copyFromJet(ui::Shell& shell, const tables::BkCopyEntry& entry,
                               schema::Database database, const Period& period,
                               const QString& target, CopyReport& report);

}  // namespace engine
