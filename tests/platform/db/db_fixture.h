#pragma once
// Small helpers for the engine's tests: make database files with plain SQLite, read them
// back, and run a helper in a second process.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/db/dao_engine.h"

namespace dbtest {

// Creates (or opens) the database file and runs `sql` on it; fails the test on error.
void execSql(const std::string& file, const std::string& sql);
// The first column of every row of `sql`, as text ("NULL" for NULL). Opens read-write
// (never creating) so that a hot journal left by a killed writer is rolled back.
std::vector<std::string> column(const std::string& file, const std::string& sql);
std::int64_t scalar(const std::string& file, const std::string& sql);

// SQL that makes table t (k INTEGER, v TEXT) with the index "t.KEY1" on k and the rows
// k = 1..n, each with a 100-character value.
std::string numberedRows(int n);

// The names in `folder`.
std::set<std::string> filesIn(const std::filesystem::path& folder);

// The period tidy-up's walk over one table through the engine, as the table modules drive
// it: a keyed read ">" from `startKey` on `index`, then next after next, deleting each row
// whose column `dateColumn` (0-based), read as text without trailing blanks ("" for NULL),
// lies outside [from, to]. Returns the number of rows deleted.
long walkTidy(const std::string& file, const std::string& table, const std::string& index,
              const std::vector<db::Value>& startKey, int dateColumn, const std::string& from,
              const std::string& to);

// Every row of `table` as one text (values quoted, typed), sorted: the table's contents
// regardless of rowids.
std::vector<std::string> rowsOf(const std::string& file, const std::string& table);

// A forked child that runs `body` and then waits to be killed. The parent returns once
// the child has written its ready byte (after `body`). Killed with SIGKILL on destruction
// (or when the parent dies). Fork only while this process holds no SQLite lock: the
// child inherits SQLite's in-process lock bookkeeping, and its own locks would then not
// be taken for real.
class Child {
  public:
    explicit Child(const std::function<void()>& body);
    ~Child();
    void kill();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace dbtest
