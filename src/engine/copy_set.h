#pragma once
// The three database copies of an installation, as both programs see them: which working
// database each comes from, where its copy lies in the BKUP folder, and whether another
// program holds a copy open. The year copy makes them from this set and the tidy-up cuts
// them down; the second stage waits until they are free, checks, compacts and packs them.

#include "engine/backup_layout.h"
#include "platform/db/database_files.h"
#include "settings/settings.h"
#include "tables/bk_copy_list.h"
#include "tables/schema.h"

#include <QString>

#include <string>
#include <vector>

namespace engine {

struct DatabaseCopy {
    schema::Database database = schema::Database::Main;
    QString source;    // the working database, from the settings
    QString fileName;  // its file name, and the copy's ("ZNpdf.mdb")
    QString baseName;  // the name the operator is told about ("ZNpdf")
    std::string path;  // the copy in the BKUP folder
};

// A copy that is not free, and why.
struct CopyUsage {
    db::Usage::State state = db::Usage::State::Free;
    QString baseName;  // the copy held, for InUse and CannotTell
    QString detail;    // what holds it, or why it cannot be told
    bool free() const { return state == db::Usage::State::Free; }
};

class CopySet {
  public:
    // In copy-list order: main (HenDB), log (HenDB2), classification (HenDB4).
    CopySet(const settings::Settings& settings, const BackupLayout& layout);

    const std::vector<DatabaseCopy>& copies() const { return copies_; }
    auto begin() const { return copies_.begin(); }
    auto end() const { return copies_.end(); }
    std::size_t size() const { return copies_.size(); }
    const DatabaseCopy& front() const { return copies_.front(); }

    // The first copy another program holds open (a live lock file, or another program's
    // lock on it), or whose use cannot be told; free when none is. A lock file left behind
    // by a crash does not count. Every copy is looked at before any is touched.
    [[nodiscard]] CopyUsage firstInUse() const;

    // The copy list the tidy-up works through.
    [[nodiscard]] tables::BkCopyList copyList() const;

  private:
    std::vector<DatabaseCopy> copies_;
};

}  // namespace engine
