#pragma once
// The three database copies that the first stage left in the BKUP folder, and what the
// second stage does with them before it packs them: wait until nobody holds them, check
// them, and compact them in place.
//
// Only the copies and the pass lock are touched here; the working databases are never
// opened (a working database that lies in the BKUP folder itself is refused before
// anything else, since its "copy" would be the working file).

#include "engine/backup_layout.h"
#include "engine/copy_set.h"
#include "platform/db/database_files.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace stage2 {

// The first working database that lies in the BKUP folder (or is its own copy); nullopt
// when none does. Compared by what the paths name on disk, links followed.
[[nodiscard]] std::optional<QString> sourceInBkup(const engine::CopySet& copies,
                                                  const engine::BackupLayout& layout);

struct [[nodiscard]] Release {
    enum class State {
        Free,         // no copy is held, and the pass lock is taken
        InUse,        // a copy is still held open (its lock file, or another program)
        CannotTell,   // whether a copy is in use cannot be told (its lock file unreadable)
        AnotherPass,  // another pass holds the installation's pass lock
        NoPassLock,   // the pass lock cannot be taken at all (`detail`: the whole message)
    };
    State state = State::Free;
    QString baseName;  // the copy, for InUse and CannotTell
    QString detail;    // what holds it, or why it cannot be told
    // The installation's pass lock, held from the moment the copies are free, so that no
    // pass of the first stage starts on them while this one works.
    std::unique_ptr<fsys::FileLock> passLock;
};

struct WaitOptions {
    std::chrono::milliseconds bound{30'000};  // give up after this long
    std::chrono::milliseconds poll{250};      // look again this often
    // Ends the wait early when it gives other than 0 (a stop signal); the state is then the
    // last one seen.
    std::function<int()> stopSignal;
};

// Waits until the pass lock is free and no copy is in use, for at most `bound` (a lock that
// cannot be taken at all, NoPassLock, ends the wait at once); meanwhile
// the progress line names what is waited for, with the seconds waited. Looks once more
// at the bound, so a bound of zero looks exactly once.
Release waitForRelease(const engine::CopySet& copies, const engine::BackupLayout& layout,
                       ui::Shell& shell, const WaitOptions& options);

// The lowest and highest 日付 over the tables of one copy (both empty when no table holds
// a dated row).
struct DateRange {
    QString first, last;
};
[[nodiscard]] DateRange datedRange(const std::vector<db::TableReport>& tables);

// Whether a copy whose dated rows span `range` holds rows of `year`: the range meets the
// year's 1 January .. 31 December (日付 is yyyymmdd text, compared as text).
[[nodiscard]] bool holdsYear(const DateRange& range, int year);

}  // namespace stage2
