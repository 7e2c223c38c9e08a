/*
 * Implements the SQLite helpers declared in the matching header. Cell carries one value from a
 * result column or an engine Value into a statement parameter, keeping SQLite's storage class so
 * that it binds back the same way. Statement prepares once and finalizes when destroyed. ErrorSink
 * replaces the Errors list before it throws. describe and numberForWriteFailure turn SQLite result
 * codes and error numbers into the engine's numbers and messages.
 */
#include "platform/db/sqlite_support.h"

namespace db::detail {

Cell Cell::fromColumn(sqlite3_stmt* stmt, int column) {
    Cell cell;
    // Builds a default cell and hands it to assign, so both ways of reading a column decode it the
    // same way.
    cell.assign(stmt, column);
    return cell;
}

void Cell::assign(sqlite3_stmt* stmt, int column) {
    // Only the field that matches type is rewritten, and the others keep what an earlier assign
    // left in them. A reused cell must therefore be read only through type.
    type = sqlite3_column_type(stmt, column);
    switch (type) {
        case SQLITE_INTEGER:
            integer = sqlite3_column_int64(stmt, column);
            break;
        case SQLITE_FLOAT:
            real = sqlite3_column_double(stmt, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // The pointer first, then the size: that order is the documented safe one.
            const void* data = type == SQLITE_TEXT
                                   ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                   : sqlite3_column_blob(stmt, column);
            const int size = sqlite3_column_bytes(stmt, column);
            // A zero size or a null pointer clears bytes instead of copying. An empty text stays
            // SQLITE_TEXT with empty bytes, and it is never turned into NULL.
            if (data != nullptr && size > 0)
                bytes.assign(static_cast<const char*>(data), size);
            else
                bytes.clear();
            break;
        }
        default:
            // Any storage class outside the four handled ones is stored as NULL, so isNull() is
            // true for it.
            type = SQLITE_NULL;
            break;
    }
}

Cell Cell::fromValue(const Value& value) {
    Cell cell;
    // The first kind that matches wins. A Value that is none of these kinds keeps the default
    // SQLITE_NULL, and bind then binds NULL for it.
    if (value.isText()) {
        cell.type = SQLITE_TEXT;
        cell.bytes = value.text();
    } else if (value.isInteger()) {
        cell.type = SQLITE_INTEGER;
        cell.integer = value.integer();
    } else if (value.isReal()) {
        cell.type = SQLITE_FLOAT;
        cell.real = value.real();
    } else if (value.isDate()) {
        cell.type = SQLITE_TEXT;
        // A date is kept as its string form, so it binds as TEXT and SQLite compares it as text.
        cell.bytes = value.toString();
    }
    return cell;
}

void Cell::bind(sqlite3_stmt* stmt, int index) const {
    switch (type) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(stmt, index, integer);
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(stmt, index, real);
            break;
        case SQLITE_TEXT:
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. The cell may change or
            // be destroyed after bind without affecting the statement.
            sqlite3_bind_text64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
            break;
        case SQLITE_BLOB:
            sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            break;
        default:
            // Reached by NULL cells and by any unrecognised type value.
            sqlite3_bind_null(stmt, index);
            break;
    }
}

Statement::Statement(sqlite3* db, const std::string& sql) {
    // The explicit length stops the read at the end of sql. The null tail pointer means any text
    // after the first statement is ignored.
    prepareRc_ = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (prepareRc_ != SQLITE_OK) {
        // Finalizing null is a no-op, so this is harmless when prepare set nothing. Clearing stmt_
        // makes ok() false, while prepareRc_ keeps the failure code for the caller.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    // A statement that failed to prepare holds null here, and finalizing null is a no-op.
    sqlite3_finalize(stmt_);
}

void ErrorSink::fail(long number, const std::string& description, const std::string& source) {
    // Each failure replaces the list, so Errors only ever describes the most recent failure.
    errors.clear();
    errors.push_back({number, description, source});
    throw DaoException(number, description);
}

void ErrorSink::failSqlite(int sqliteCode, const std::string& sqliteMessage, long number,
                           const std::string& description, const std::string& source) {
    errors.clear();
    // The SQLite result code takes the number slot and "SQLite" is the source, so the low-level
    // entry can be told apart from the DAO one.
    errors.push_back({sqliteCode, sqliteMessage, "SQLite"});
    errors.push_back({number, description, source});
    throw DaoException(number, description);
}

// name is used only by the cases that concatenate it. For every other case it is ignored.
std::string describe(long number, const std::string& name) {
    switch (number) {
        case kErrInvalidArgument:
            return "Invalid argument.";
        case kErrNoCurrentIndex:
            return "Operation invalid without a current index.";
        case kErrUpdateWithoutEdit:
            return "You tried to call Update or CancelUpdate or attempted to update a Field in a "
                   "recordset without first calling AddNew or Edit.";
        case kErrNoCurrentRecord:
            return "No current record.";
        case kErrDuplicateKey:
            return "The changes you requested to the table were not successful because they would "
                   "create duplicate values in the index, primary key, or relationship.";
        case kErrFileNotFound:
            return "Could not find file '" + name + "'.";
        case kErrDiskFull:
            return "Not enough space on disk.";
        case kErrReadOnly:
            return "Cannot update. Database or object is read-only.";
        case kErrDiskIo:
            return "Disk or network error.";
        case kErrInvalidPath:
            return "'" + name +
                   "' is not a valid path. Make sure that the path name is spelled correctly and "
                   "that you are connected to the server on which the file resides.";
        case kErrCouldNotLockFile:
            return "Could not lock file '" + name + "'.";
        case kErrCannotOpen:
            return "The database engine cannot open the file '" + name +
                   "'. It is already opened exclusively by another user, or you need permission to "
                   "view its data.";
        case kErrTableNotFound:
            return "The database engine cannot find the input table or query '" + name +
                   "'. Make sure it exists and that its name is spelled correctly.";
        case kErrOdbcCallFailed:
            return "ODBC--call failed.";
        case kErrRecordDeleted:
            return "Record is deleted.";
        case kErrCouldNotSaveLocked:
            return "Could not save; currently locked by another program.";
        case kErrDataChanged:
            return "The database engine stopped the process because you and another user are "
                   "attempting to change the same data at the same time.";
        case kErrNotSupported:
            return "Operation is not supported for this type of object.";
        case kErrLockedByUser:
            return "Could not update; currently locked by another program.";
        case kErrItemNotFound:
            return "Item not found in this collection.";
        case kErrNotADatabase:
            return "Unrecognized database format '" + name + "'.";
        case kErrObjectClosed:
            return "Object invalid or no longer set.";
        case kErrNotAnIndex:
            return "'" + name + "' is not an index in this table.";
        default:
            // An unlisted number falls back to a generic text, for example 9999 gives "Database
            // engine error 9999.".
            return "Database engine error " + std::to_string(number) + ".";
    }
}

long numberForWriteFailure(int sqliteCode) {
    // Masking keeps only the primary result code. For example, SQLITE_BUSY_SNAPSHOT (517) & 0xff
    // is 5, which is SQLITE_BUSY, so it maps to kErrLockedByUser.
    switch (sqliteCode & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrLockedByUser;
        case SQLITE_CONSTRAINT:
            return kErrDuplicateKey;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return kErrReadOnly;
        case SQLITE_FULL:
            return kErrDiskFull;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kErrNotADatabase;
        default:
            // Every other primary code, including SQLITE_IOERR, is reported as a disk error.
            return kErrDiskIo;
    }
}

}  // namespace db::detail
