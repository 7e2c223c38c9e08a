#pragma once
// Writing the year copy's contents: the source's schema, its rows (less what the row
// filters leave out) and its settings, read in one transaction of the source, into an
// empty file that the caller made and will sync and rename.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/database_files.h"

namespace db::detail {

struct BuildResult {
    enum Kind { Done, SourceBusy, SourceHotJournal, SourceNotDatabase, Failed } kind = Failed;
    double waitedSeconds = 0;  // how long it waited for another program's write
    int sqliteCode = 0;        // SQLite's result code of the failure
    int systemError = 0;       // the system's errno behind it, when SQLite knows it
    std::string message;       // names the file and SQLite's words
    std::uint64_t rowsLeftOut = 0;
    std::vector<TableCopied> tables;
};

// Fills the empty file `temp` from the database `source`. `encoding` is the source
// header's text encoding (1, 2 or 3), which the new file must take before anything else.
// `shownAs` is the name messages give the source (the working database when `source` is a
// private snapshot of its bytes); empty: `source`.
[[nodiscard]] BuildResult buildCopy(const std::string& source, const std::string& temp,
                                    int encoding, const CopyOptions& options,
                                    const std::string& shownAs = {});

}  // namespace db::detail
