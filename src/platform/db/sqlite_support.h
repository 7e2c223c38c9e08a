#pragma once
// Small helpers over the SQLite C API shared by the engine's parts: a prepared statement
// that resets itself after each use, a stored cell value, identifier quoting, and the
// engine-wide error sink that fills the Errors list and throws.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/dao_engine.h"
#include "platform/db/probe_sql.h"

namespace db::detail {

// One stored value exactly as SQLite returned it, so that a key read from a row can be
// bound again with its own storage class.
struct Cell {
    int type = SQLITE_NULL;  // SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or blob

    bool isNull() const { return type == SQLITE_NULL; }
    static Cell fromColumn(sqlite3_stmt* stmt, int column);
    // Sets this cell from a result column, reusing its buffer.
    void assign(sqlite3_stmt* stmt, int column);
    static Cell fromValue(const Value& value);
    void bind(sqlite3_stmt* stmt, int index) const;
};

// A prepared statement owned by a connection's cache.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql);  // check ok() afterwards
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    int prepareCode() const { return prepareRc_; }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepareRc_ = SQLITE_OK;
};

// Resets and unbinds a statement when the scope ends, so that no statement stays
// stepping (and holding a read transaction) between calls of the object model.
class StatementUse {
  public:
    explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

  private:
    sqlite3_stmt* stmt_;
};

// The engine's Errors list and the one way this layer fails.
struct ErrorSink {
    std::vector<Error> errors;

    // Clears the list, records one DAO-level error and throws it.
    [[noreturn]] void fail(long number, const std::string& description, const std::string& source);
    // Clears the list, records the SQLite-level error first and the DAO-level one last,
    // and throws the DAO-level one.
    [[noreturn]] void failSqlite(int sqliteCode, const std::string& sqliteMessage, long number,
                                 const std::string& description, const std::string& source);
};

// The usual description of an error number; `name` fills the placeholder of the
// numbers whose text names a file, table or index.
std::string describe(long number, const std::string& name = std::string());

// The error number for a failed write (delete, begin) given SQLite's result code.
long numberForWriteFailure(int sqliteCode);

}  // namespace db::detail
