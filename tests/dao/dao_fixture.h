#pragma once
// Fixtures for the data access layer and table-module suites: product databases made with
// the schema in a temporary folder, rows written directly with SQLite, a fake clock for
// the silent lock waits, and a second process that holds a database's write lock.

#include "dao/cmndao.h"
#include "tables/schema.h"
#include "temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace testing_support {

// A cell written into a test row: NULL, text or integer.
using Cell = std::variant<std::nullptr_t, std::string, std::int64_t>;
using Row = std::map<std::string, Cell>;

// Creates `file` holding the tables of one product database (schema layouts).
void makeDatabase(const std::filesystem::path& file, schema::Database which);

// Inserts a row; columns not given get "" / 0 (NULL for the date column).
void insertRow(const std::filesystem::path& file, const schema::Table& table, const Row& row);

// Runs SQL on the file (for damaging a layout in a test).
void execSql(const std::filesystem::path& file, const std::string& sql);

// The values of one column as text ("<NULL>" for NULL), ordered by rowid.
std::vector<std::string> columnValues(const std::filesystem::path& file, const std::string& table,
                                      const std::string& column);

// A clock that only moves when slept on; records every sleep.
struct FakeClock {
    double now = 100.0;
    std::vector<double> sleeps;
    dao::Clock clock() {
        return {[this] { return now; },
                [this](double s) {
                    sleeps.push_back(s);
                    now += s;
                }};
    }
};

// A child process holding the write lock (BEGIN IMMEDIATE) on a database file until
// release() is called or the object goes.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& file);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // Tells the child to roll back and waits until it has ended.
    void release();
    bool holding() const { return pid_ > 0; }

  private:
    int pid_ = -1;
    int toChild_ = -1;
};

}  // namespace testing_support
