#include "platform/db/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace db::detail {
namespace {

const char* const kSource = "DAO.Workspace";

bool isFolder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tells a missing file (3024) from a missing folder (3044) and a refused one (3051)
// before SQLite is asked, so that a missing file is never created.
void checkPath(ErrorSink& sink, const std::string& path, bool readOnly) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        const int err = path.empty() ? ENOENT : errno;
        if (err == EACCES) sink.fail(kErrCannotOpen, describe(kErrCannotOpen, path), kSource);
        if (err == ENOENT && isFolder(std::filesystem::path(path).parent_path()))
            sink.fail(kErrFileNotFound, describe(kErrFileNotFound, path), kSource);
        sink.fail(kErrInvalidPath, describe(kErrInvalidPath, path), kSource);
    }
    if (S_ISDIR(st.st_mode)) sink.fail(kErrInvalidPath, describe(kErrInvalidPath, path), kSource);
    if (::access(path.c_str(), readOnly ? R_OK : R_OK | W_OK) != 0)
        sink.fail(kErrCannotOpen, describe(kErrCannotOpen, path), kSource);
}

long numberForOpenFailure(int rc) {
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return kErrNotADatabase;
        default:
            return kErrCannotOpen;
    }
}

}  // namespace

std::shared_ptr<Connection> Connection::open(ErrorSink& sink, const std::string& path,
                                             const std::string& canonicalPath, bool readOnly) {
    checkPath(sink, path, readOnly);
    std::shared_ptr<Connection> c(new Connection());
    c->readOnly_ = readOnly;
    // Never SQLITE_OPEN_CREATE: a missing file must stay missing.
    // One connection is only ever used by one thread, so SQLite's own mutexes are waste.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(canonicalPath.c_str(), &c->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
        const long number = numberForOpenFailure(rc);
        sink.failSqlite(rc, message, number, describe(number, path), kSource);
    }
    sqlite3_busy_timeout(c->db_, kBusyTimeoutMs);
    // Opening is lazy in SQLite; reading the schema reads the header, so a file that is
    // not a database (or is damaged) fails here and not at the first recordset.
    rc = sqlite3_exec(c->db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const long number = numberForOpenFailure(rc);
        sink.failSqlite(rc, sqlite3_errmsg(c->db_), number, describe(number, path), kSource);
    }
    const std::string cache = "PRAGMA cache_size=-" + std::to_string(kCacheKiB);
    sqlite3_exec(c->db_, cache.c_str(), nullptr, nullptr, nullptr);

    std::string lockError;
    c->lockFile_ = LockFile::acquire(lockFilePathFor(canonicalPath), lockError);
    if (!c->lockFile_) {
        const std::string ldb = lockFilePathFor(path);
        sink.failSqlite(0, lockError, kErrCouldNotLockFile, describe(kErrCouldNotLockFile, ldb),
                        kSource);
    }
    return c;
}

Connection::~Connection() {
    finish();
    statements_.clear();  // finalized before the close
    sqlite3_close_v2(db_);
    // lockFile_ goes last, when its members are destroyed: the database is closed first.
}

sqlite3_stmt* Connection::statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto stmt = std::make_unique<Statement>(db_, sql);
        if (!stmt->ok()) return nullptr;
        it = statements_.emplace(sql, std::move(stmt)).first;
    }
    return it->second->get();
}

void Connection::beginDeletion(ErrorSink& sink, const std::string& source) {
    if (inTransaction_) return;
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const long number = numberForWriteFailure(rc);
        sink.failSqlite(rc, sqlite3_errmsg(db_), number, describe(number), source);
    }
    inTransaction_ = true;
    ++batchSerial_;
    pending_ = 0;
    batchStart_ = std::chrono::steady_clock::now();
}

void Connection::deletionDone() {
    ++deletions_;
    ++pending_;
    if (pending_ >= kMaxPendingDeletes) tryCommit(kBusyTimeoutMs);
}

void Connection::idle() {
    if (!inTransaction_) return;
    if (std::chrono::steady_clock::now() - batchStart_ >= kMaxBatchAge) tryCommit(kBusyTimeoutMs);
}

int Connection::tryCommit(int waitMs) {
    if (!inTransaction_) return SQLITE_OK;
    if (waitMs != kBusyTimeoutMs) sqlite3_busy_timeout(db_, waitMs);
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (waitMs != kBusyTimeoutMs) sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (rc == SQLITE_OK || sqlite3_get_autocommit(db_)) {
        // Either committed, or SQLite itself ended the transaction (an I/O error rolls
        // back): in both cases no batch is open any more.
        inTransaction_ = false;
        ++batchSerial_;
        pending_ = 0;
    }
    return rc;
}

void Connection::commit(ErrorSink& sink, const std::string& source) {
    const int rc = tryCommit(kCloseCommitWaitMs);
    if (rc == SQLITE_OK) return;
    const long number =
        (rc & 0xff) == SQLITE_BUSY ? kErrCouldNotSaveLocked : numberForWriteFailure(rc);
    sink.failSqlite(rc, sqlite3_errmsg(db_), number, describe(number), source);
}

void Connection::finish() noexcept {
    if (!inTransaction_) return;
    if (tryCommit(kCloseCommitWaitMs) != SQLITE_OK && inTransaction_) {
        // Only an unbreakable lock gets here; rolling back keeps the file sound and loses
        // only this batch, as a crash would.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
        ++batchSerial_;
        pending_ = 0;
    }
}

}  // namespace db::detail
