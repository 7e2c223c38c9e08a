#pragma once
// The parts of the year copy that look at the source's schema: what is in it, whether a
// row filter can safely be applied to a table, running one of its CREATE statements on the
// new file under guard, and copying one table's rows in steps. The source is attached as
// "src" to the connection of the new file ("main").

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/database_files.h"

namespace db::detail {

struct SchemaObject {
    std::string type, name, sql;  // as the source's sqlite_schema has them
};

struct TablePlan {
    std::string name;
    bool withoutRowid = false;
    std::vector<std::string> columns;  // the stored (not generated) columns, in order
    std::string rowid;                 // a name for the rowid, empty when all are taken
    std::int64_t minRowid = 0, maxRowid = -1;
    std::uint64_t bytes = 0;            // its estimated share of the source file
    const RowFilter* filter = nullptr;  // set when the filter may be applied
    std::string walkColumn, dateColumn;
    // When the walk keeps rows by its own key (a text column): the rows that can stay are
    // a few ranges of the walk's index, read through it instead of the whole table.
    std::string walkIndex;
    bool byRanges = false;
};

struct SchemaPlan {
    long long pageSize = 4096, autoVacuum = 0, userVersion = 0, applicationId = 0;
    long long defaultCacheSize = 0;  // the header's suggested cache size (0: none)
    std::uint64_t bytes = 0;         // the source file's size
    bool hasSequence = false;
    bool replayable = true;             // false: virtual tables, copied page by page instead
    std::vector<SchemaObject> objects;  // in the source's order
    std::vector<TablePlan> tables;

    TablePlan* find(const std::string& table);  // exact name first, then ASCII case
};

// A database file as a URI that opens it read-only. Every byte that could mean something
// in a URI is escaped.
[[nodiscard]] std::string readOnlyUri(const std::string& path);

// Reads the settings of the source's header. Plain pragmas only: they leave the new file
// alone, so its page size can still be set afterwards (a table-valued pragma reads every
// schema of the connection and fixes the empty file's page size at the default).
[[nodiscard]] bool readSettings(sqlite3* db, SchemaPlan& plan, std::string& why);

// Reads the source's schema (statistics tables are not copied: they describe the source's
// rows). False with `why` when a read fails.
[[nodiscard]] bool readSchema(sqlite3* db, SchemaPlan& plan, std::string& why);

// Whether `f` can leave rows of table `t` out (see RowFilter); fills the table's walk and
// date column names when it can, else says why not.
[[nodiscard]] bool filterApplies(sqlite3* db, TablePlan& t, const RowFilter& f, std::string& why);

// Runs `o`'s CREATE statement on the new file. It may create that one object in "main"
// and nothing else; a statement that tries more is refused (SQLITE_AUTH, `refusal` says
// why). Returns SQLite's result code.
[[nodiscard]] int replayCreate(sqlite3* db, const SchemaObject& o, std::string& refusal);

// The SQL function tw_keep(walk, date): false exactly for the rows the current filter may
// leave out.
struct KeepFunction {
    std::string above, from, to;
    // Rows it has been asked about; onCalls (when set) hears of every 4,096th.
    std::uint64_t calls = 0;
    std::function<void(std::uint64_t calls)> onCalls;
    // While `tallyRanges` is set, the rows asked about that lie in the ranges of the walk's
    // index that can hold rows to keep (see copyTable) are counted in `inRanges`.
    bool tallyRanges = false;
    std::uint64_t inRanges = 0;
    std::string highest;  // to + "\xff": the top of the period's range
    void registerOn(sqlite3* db);
};

// Copies table `t` from src into main, leaving out rows by its filter, in steps of about
// 20,000 rowids; `onStep` gets the share of the table's bytes each step covered. Counts the
// rows.
//
// When the walk keeps rows by its own key, the walk finds rows only through its index: a
// damaged index that lacks rows the table holds would have the walk see another table than
// the copy holds. So the rows of the index's ranges that can hold rows to keep are counted
// through the index alone and, in the same scan that copies them, in the table; when they
// differ the result is SQLITE_CORRUPT_INDEX and `damage` says what disagrees.
[[nodiscard]] int copyTable(sqlite3* db, const TablePlan& t, KeepFunction& keep,
                            const std::function<void(std::uint64_t)>& onStep, TableCopied& counted,
                            std::string& damage);

}  // namespace db::detail
