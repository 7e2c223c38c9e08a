#pragma once
// A DAO-style database object model over SQLite: engine, workspace, database,
// table-type recordset, fields, and the engine's error list.
//
// The product's database files are SQLite files (their names keep the ".mdb" ending).
// This layer gives exactly the object model the data access layer uses and keeps the
// behaviour that layer relies on:
//   - an index belongs to its table (two tables may both have "KEY1" and "主キー");
//   - index order is the index's key columns with NULL before every value, ties broken
//     by row, so a walk never skips or repeats a row, also while it deletes behind itself;
//   - Seek(">") lands on the first row whose key is above the given one, missing key
//     parts counting as NULL; after a failed Seek there is no current row;
//   - MoveNext after Delete lands on the row that followed the deleted one; reading a
//     deleted row's fields raises 3167; a move past the last row sets EOF;
//   - deletions are grouped into transactions (no disk sync per row): the first deletion
//     begins one (BEGIN IMMEDIATE), and it is committed before the next deletion once
//     EngineLimits::maxPendingDeletes rows are pending (or its dirty pages outgrow twice
//     the page cache), at the first Idle once it is maxBatchAge old, and always when a
//     recordset or database closes or the engine is released. A deleted row is gone for
//     every later read through this engine at once (all Database objects of one file share
//     one connection); a crash loses only the open batch and never damages the file, which
//     stays in rollback-journal mode. A batch that SQLite rolls back by itself (disk full,
//     I/O error) raises its error and is deleted again before the next deletion or commit
//     (the caller's retry); no deletion runs outside a batch;
//   - waits for another program's lock are short (EngineLimits::busyWaitMs per step, one
//     such budget for a whole batch's page spills) and end in 3260 (write lock) or 3186
//     (a commit that readers refuse), so the caller's reporter waits them out and asks;
//   - reads between two Idle calls share one read transaction (at most ~0.2 s), so rows
//     can be read ahead; Idle, a close and any raised error end it;
//   - secure_delete is on: deleted rows do not linger in the file's free pages;
//   - opening a database creates "<base name>.ldb" beside it and holds an OS lock on it
//     (a shared OFD lock) while open; the last close in the process removes it unless
//     another process holds it too;
//   - a recordset keeps its database open; dropping the last reference to a database
//     closes it (its pending deletions become durable);
//   - outside input never becomes SQL text: values are bound, identifiers quoted.
//
// Failures are raised as db::DaoException carrying the original engine's error number
// and a description; the engine's Errors list is refilled on each failure (lowest level
// first, the raised number last) and left alone on success. This layer never shows
// anything and never ends the program: it reports, the caller decides.
//
// Standard library and SQLite only (no Qt). Strings are UTF-8. Single-threaded use.
//
// How a database file must be laid out for this layer (the schema code relies on it):
//   - Tables are ordinary rowid tables (not WITHOUT ROWID): the cursor's tiebreak and its
//     deletions go by rowid. Columns are read in table-definition order.
//   - SQLite index names are unique per file, but index names here belong to their table,
//     so an index is stored as "<table>.<name>" and offered to its table as "<name>":
//         CREATE INDEX "領収書.KEY1" ON "領収書"("日付");
//     An index whose stored name lacks the prefix is offered under its full name.
//   - The primary key named "主キー" is a unique index stored as "<table>.主キー" over NOT
//     NULL columns, and the table has no PRIMARY KEY clause (which would only add a second,
//     unnamed index to maintain on every delete):
//         CREATE UNIQUE INDEX "領収書.主キー" ON "領収書"("日付", "仕入先名", "金額");
//     A table that does have a PRIMARY KEY clause offers its automatic index as
//     "PrimaryKey". Partial indexes, indexes on expressions and the automatic indexes of
//     UNIQUE constraints are not offered.
//   - Index order uses each key column's collation as the index declares it (BINARY by
//     default; declare COLLATE NOCASE for ASCII case-insensitive order) and DESC parts.
//   - A column declared with DATE or TIME in its type holds dates as TEXT. Read as a date:
//     "YYYY-MM-DD", "YYYY/MM/DD" (month and day also with one digit), either followed by
//     " HH:MM[:SS]" or "THH:MM[:SS]" (hour also with one digit, seconds with a fraction
//     that is dropped); "" and blanks read as empty (NULL). Any other text stays text and
//     numbers stay numbers.
//   - The file stays in rollback-journal mode; this layer never switches it to WAL.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Whole database files (in use, copy, compact, check) belong to the same layer.
#include "platform/db/database_files.h"

namespace db {

// Error numbers of the original engine that callers handle by number, and the usual
// ones this layer raises.
enum ErrorNumber : long {
    kErrUpdateWithoutEdit = 3020,  // CancelUpdate/Update without AddNew or Edit
    kErrNoCurrentRecord = 3021,    // no current row (empty, BOF/EOF, after a failed Seek)
    kErrDuplicateKey = 3022,       // would duplicate a unique index / primary key
    kErrFileNotFound = 3024,       // database file missing
    kErrInvalidPath = 3044,        // folder part of the path missing
    kErrCannotOpen = 3051,         // no permission, or held exclusively by another program
    kErrCouldNotLockFile = 3050,   // the lock file cannot be created
    kErrTableNotFound = 3078,      // no such table
    kErrOdbcCallFailed = 3146,
    kErrRecordDeleted = 3167,       // the current row was deleted
    kErrCouldNotSaveLocked = 3186,  // could not save; locked by another user
    kErrDataChanged = 3197,         // another user changed the data
    kErrLockedByUser = 3260,        // locked by another program (its write lock is held)
    kErrNotADatabase = 3343,        // not a database, or damaged
    kErrNotAnIndex = 3800,          // index name not an index of this table
    kErrNoCurrentIndex = 3019,      // Seek without a current index
    kErrObjectClosed = 3420,        // object invalid or no longer set (closed recordset)
    kErrInvalidArgument = 3001,     // bad comparison, too many key values, bad open option
    kErrDiskFull = 3026,            // not enough space on disk
    kErrReadOnly = 3027,            // delete on a read-only database or recordset
    kErrDiskIo = 3043,              // disk or other I/O error while writing
    kErrNotSupported = 3251,        // recordset type other than table type
    kErrItemNotFound = 3265,        // unknown field position/name, workspace index
};

// One entry of the engine's Errors list.
struct Error {
    long number = 0;
    std::string description;
    std::string source;  // "DAO.Recordset", "DAO.Workspace", "SQLite", ...
};

// What every failing operation of this layer throws. number() is the last item of the
// engine's Errors list at the time of the throw.
class DaoException : public std::exception {
  public:
    DaoException(long number, std::string description);
    long number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    long number_;
    std::string description_;
};

// A date and time value (the Date column type). Stored in the file as TEXT
// "YYYY-MM-DD HH:MM:SS".
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

// A field value: empty (NULL), text, integer, real, or date.
class Value {
  public:
    Value() = default;  // empty / NULL
    Value(std::string text) : v_(std::move(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::int64_t n) : v_(n) {}
    Value(int n) : v_(static_cast<std::int64_t>(n)) {}
    Value(double d) : v_(d) {}
    Value(DateTime d) : v_(d) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isDate() const { return std::holds_alternative<DateTime>(v_); }

    const std::string& text() const { return std::get<std::string>(v_); }
    std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    double real() const { return std::get<double>(v_); }
    const DateTime& date() const { return std::get<DateTime>(v_); }

    // The value as text: "" for NULL, decimal for numbers, "YYYY-MM-DD HH:MM:SS" for dates.
    std::string toString() const;

    bool operator==(const Value&) const = default;

  private:
    std::variant<std::monostate, std::string, std::int64_t, double, DateTime> v_;
};

class Recordset;

// A field object bound to one column of one recordset. It stays valid as long as the
// caller holds it; value() reads the recordset's current row each time.
class Field {
  public:
    virtual ~Field() = default;
    virtual const std::string& name() const = 0;
    // The column's value in the current row: NULL as empty, INTEGER as integer, REAL as
    // real, TEXT as text, except that a DATE/TIME column's "YYYY-MM-DD[ HH:MM:SS]" text
    // is a date. Throws 3021 when there is no current row, 3167 when the current row was
    // deleted, 3420 when the recordset was closed.
    virtual Value value() const = 0;
};

// Recordset types and open options, as the original numbers them.
enum RecordsetType : int { kTableType = 1 };
enum RecordsetOption : int {
    kOptNone = 0,
    kOptDenyWrite = 1,
    kOptReadOnly = 4,
    kOptSeeChanges = 512,
};
enum EditModeValue : int { kEditNone = 0, kEditInProgress = 1, kEditAdd = 2 };
enum UpdateKind : int { kUpdateRegular = 1 };

// A table-type recordset: one table walked in the order of its current index.
// Created by Database::openRecordset, positioned on the first row in table order (before
// an index is set the order is the table's row order).
class Recordset {
  public:
    virtual ~Recordset() = default;

    virtual int type() const = 0;                 // always kTableType
    virtual const std::string& name() const = 0;  // the table name

    // The current index. Setting an unknown name throws 3800 and leaves the index as it
    // was. Setting an index repositions on the first row of the new order (EOF when empty).
    virtual const std::string& index() const = 0;
    virtual void setIndex(const std::string& indexName) = 0;

    virtual void setLockEdits(bool pessimistic) = 0;
    virtual bool lockEdits() const = 0;
    virtual int editMode() const = 0;  // EditModeValue

    // Moves. MoveNext at EOF and MovePrevious at BOF throw 3021; MoveFirst/MoveLast on an
    // empty recordset leave BOF and EOF true and throw 3021 (as the original engine does).
    virtual void moveFirst() = 0;
    virtual void moveLast() = 0;
    virtual void moveNext() = 0;
    virtual void movePrevious() = 0;

    // Keyed seek on the current index. comparison is one of "<", "<=", "=", ">=", ">";
    // keys are in index-column order, missing trailing parts count as NULL. On success the
    // found row is current and noMatch() is false; otherwise noMatch() is true and there
    // is no current row. Throws 3019 without a current index; 3251-style misuse as 3001.
    virtual void seek(const std::string& comparison, const std::vector<Value>& keys) = 0;

    virtual bool bof() const = 0;
    virtual bool eof() const = 0;
    virtual bool noMatch() const = 0;

    // Deletes the current row; it stays current but inaccessible (3167) until a move.
    // Throws 3021 without a current row, 3167 when it is already deleted, 3260 when
    // another program holds the database's write lock.
    virtual void deleteRow() = 0;

    // Cancels a pending AddNew/Edit; throws 3020 when none is pending.
    virtual void cancelUpdate(int kind = kUpdateRegular) = 0;

    // Closes the recordset; pending deletions become durable. Idempotent.
    virtual void close() = 0;

    virtual int fieldCount() const = 0;
    // Field objects, by position (0-based, table column order) or by name. An unknown
    // position or name throws 3265.
    virtual std::shared_ptr<Field> field(int position) = 0;
    virtual std::shared_ptr<Field> field(const std::string& name) = 0;
};

class Database {
  public:
    virtual ~Database() = default;
    virtual const std::string& name() const = 0;  // the path it was opened with

    // Opens a table-type recordset on `table`. options: a sum of RecordsetOption values
    // (0, 1, 4, 5, 512 or 513). Throws 3078 for a missing table.
    virtual std::shared_ptr<Recordset> openRecordset(const std::string& table,
                                                     int type = kTableType,
                                                     int options = kOptNone) = 0;

    // Closes the database and every recordset still open on it; pending deletions become
    // durable; the lock file goes when this was the last user in the process.
    virtual void close() = 0;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Opens a database shared and read-write. Throws 3024 (missing file), 3044 (missing
    // folder, or the path names a folder), 3343 (not a database / damaged), 3051 (no
    // permission, or another program holds it exclusively), 3050 (the lock file cannot
    // be made). A missing file is never created. In the second form `exclusive` is taken
    // as shared (this program never needs exclusive use), `readOnly` makes every
    // deletion raise 3027, and `connect` names no option this layer uses.
    virtual std::shared_ptr<Database> openDatabase(const std::string& path) = 0;
    virtual std::shared_ptr<Database> openDatabase(const std::string& path, bool exclusive,
                                                   bool readOnly, const std::string& connect) = 0;
};

enum IdleAction : int { kIdleFreeLocks = 1 };

// Tuning of the engine's transactions. The defaults suit the program; tests make them small.
struct EngineLimits {
    long maxPendingDeletes = 100000;  // a batch is committed before the next deletion
    std::chrono::milliseconds maxBatchAge{30000};
    int busyWaitMs = 250;  // the longest wait for another program's lock, per step
    int cacheKiB = 65536;  // page cache per connection: memory stays flat
};

// The engine: workspace 0, Idle, the Errors list. One per data access layer; the lock
// files are shared process-wide.
class DBEngine {
  public:
    DBEngine();
    explicit DBEngine(const EngineLimits& limits);
    ~DBEngine();  // releases everything (as releaseAll)
    DBEngine(const DBEngine&) = delete;
    DBEngine& operator=(const DBEngine&) = delete;

    Workspace& workspace(int index);  // only 0 exists; other indexes throw 3265
    // kIdleFreeLocks. Ends a read transaction that has lasted a moment, and commits a
    // deletion batch that has grown old, without waiting. Cheap; never throws (a commit that
    // a reader refuses is tried again later, and the next full batch reports it).
    void idle(int action);
    const std::vector<Error>& errors() const;

    // Makes every pending deletion durable, closes every database and recordset opened
    // through this engine and removes their lock files. For the immediate end of the
    // program. Never throws.
    void releaseAll() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace db
