#include "platform/db/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// before SQLite is asked, so that a missing file is never created. Only a regular file
// can be a database: SQLite would block for ever reading a FIFO.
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
    if (!S_ISREG(st.st_mode))
        sink.fail(kErrNotADatabase, describe(kErrNotADatabase, path), kSource);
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
                                             const std::string& canonicalPath, bool readOnly,
                                             const EngineLimits& limits) {
    checkPath(sink, path, readOnly);
    std::shared_ptr<Connection> c(new Connection());
    c->readOnly_ = readOnly;
    c->limits_ = limits;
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
    sqlite3_busy_handler(c->db_, &Connection::onBusy, c.get());
    c->allowWait(limits.busyWaitMs);
    // Opening is lazy in SQLite; reading the schema reads the header, so a file that is
    // not a database (or is damaged) fails here and not at the first recordset.
    rc = c->exec("SELECT count(*) FROM sqlite_schema");
    if (rc != SQLITE_OK) {
        const long number = numberForOpenFailure(rc);
        sink.failSqlite(rc, sqlite3_errmsg(c->db_), number, describe(number, path), kSource);
    }
    const std::string cache = "PRAGMA cache_size=-" + std::to_string(limits.cacheKiB);
    c->exec(cache.c_str());
    // Deleted receipts must not stay readable in the file's free pages, whatever default
    // SQLite was built with.
    c->exec("PRAGMA secure_delete=ON");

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

int Connection::onBusy(void* self, int count) {
    auto* c = static_cast<Connection*>(self);
    int& left = c->useBatchBudget_ ? c->batchWaitLeftMs_ : c->waitLeftMs_;
    if (left <= 0) {
        if (c->useBatchBudget_) c->refusedInBatch_ = true;
        return 0;
    }
    // Short sleeps first: most locks of other programs last a moment.
    const int step = std::min({count < 3 ? 1 << count : 10, 10, left});
    sqlite3_sleep(step);
    left -= step;
    return 1;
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

int Connection::tableId(const std::string& table) {
    auto it = std::find(tables_.begin(), tables_.end(), table);
    if (it != tables_.end()) return static_cast<int>(it - tables_.begin());
    tables_.push_back(table);
    return static_cast<int>(tables_.size() - 1);
}

void Connection::endTransaction() {
    state_ = State::None;
    ++serial_;
    batch_.clear();
    refusedInBatch_ = false;
    if (spillOff_) {
        exec("PRAGMA cache_spill=ON");
        spillOff_ = false;
    }
}

void Connection::beginBatch() {
    if (state_ == State::None) ++serial_;
    state_ = State::Write;
    since_ = std::chrono::steady_clock::now();
    batchWaitLeftMs_ = limits_.busyWaitMs;
}

void Connection::withinBatch() {
    // Inside a batch the only waits are for writing dirty pages out, which another
    // program's read lock stops; they share one budget for the whole batch. Once it is
    // spent, every further attempt would sync the journal in vain, so the batch stays in
    // memory until it is committed (which commitDue bounds, and which reports the reader).
    if (refusedInBatch_ && !spillOff_) {
        exec("PRAGMA cache_spill=OFF");
        spillOff_ = true;
    }
    useBatchBudget_ = true;
}

void Connection::beforeRead() {
    if (state_ == State::Write) return withinBatch();
    allowWait(limits_.busyWaitMs);
    if (state_ != State::None || !sqlite3_get_autocommit(db_)) return;
    // BEGIN takes no lock yet; the read that follows takes the shared lock.
    if (exec("BEGIN") != SQLITE_OK) return;
    state_ = State::Read;
    ++serial_;
    since_ = std::chrono::steady_clock::now();
}

bool Connection::commitDue() const {
    if (state_ != State::Write) return false;
    if (static_cast<long>(batch_.size()) >= limits_.maxPendingDeletes) return true;
    // Dirty pages that a reader keeps from being written out stay in memory: bound them.
    if ((batch_.size() & 63) != 0) return false;
    int used = 0, highwater = 0;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
    return static_cast<long long>(used) > 2LL * limits_.cacheKiB * 1024;
}

void Connection::beforeDeletion(ErrorSink& sink, const std::string& source) {
    if (commitDue()) commit(sink, source);
    if (!lost_.empty()) {
        // A batch SQLite rolled back: its deletions are made again first, in a new batch.
        allowWait(limits_.busyWaitMs);
        int rc = state_ == State::None ? exec("BEGIN IMMEDIATE") : SQLITE_OK;
        if (rc == SQLITE_OK) {
            beginBatch();
            rc = redoLostBatch();
        }
        if (rc != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db_);
            afterFailure(rc);
            const long number = numberForWriteFailure(rc);
            sink.failSqlite(rc, message, number, describe(number), source);
        }
    }
    if (state_ == State::Write) return withinBatch();
    allowWait(limits_.busyWaitMs);
    // From a read transaction the deletion itself upgrades it, and the rows read so far
    // stay valid; a refusal surfaces from the deletion (and ends the read transaction).
    if (state_ == State::Read) return;
    const int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        const long number = numberForWriteFailure(rc);
        sink.failSqlite(rc, sqlite3_errmsg(db_), number, describe(number), source);
    }
    beginBatch();
    useBatchBudget_ = true;
}

int Connection::redoLostBatch() {
    for (const auto& [table, rowid] : lost_) {
        sqlite3_stmt* stmt =
            statement("DELETE FROM " + quoteIdentifier(tables_[static_cast<size_t>(table)]) +
                      " WHERE rowid = ?1");
        if (!stmt) return sqlite3_extended_errcode(db_);
        StatementUse use(stmt);
        sqlite3_bind_int64(stmt, 1, rowid);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) return rc;
    }
    batch_.insert(batch_.end(), lost_.begin(), lost_.end());
    lost_.clear();
    return SQLITE_OK;
}

void Connection::deletionDone(int tableId, std::int64_t rowid) {
    if (state_ == State::Read) {
        // The read transaction became the batch; what the upgrade waited counts.
        const int left = waitLeftMs_;
        beginBatch();
        batchWaitLeftMs_ = left;
    }
    ++deletions_;
    batch_.emplace_back(tableId, rowid);
}

void Connection::afterFailure(int rc) noexcept {
    if (state_ == State::None) return;
    if (state_ == State::Write && !sqlite3_get_autocommit(db_)) {
        // A lock conflict or a refused statement leaves the batch as it was; after a disk
        // or I/O failure SQLite may keep the transaction open, but nothing can be written
        // through it any more.
        switch (rc & 0xff) {
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_NOMEM:
            case SQLITE_CORRUPT:
            case SQLITE_CANTOPEN:
                exec("ROLLBACK");
                break;
            default:
                return;
        }
    }
    if (sqlite3_get_autocommit(db_)) {
        // The transaction is gone (SQLite rolls back by itself after a full disk or an I/O
        // error): the batch's deletions are undone and must be made again.
        lost_.insert(lost_.end(), batch_.begin(), batch_.end());
        endTransaction();
        return;
    }
    endRead();
}

void Connection::endRead() noexcept {
    if (state_ != State::Read) return;
    exec("ROLLBACK");  // nothing was written: this only lets the shared lock go
    // Should SQLite refuse (a statement still stepping), the transaction stays ours and
    // the next Idle or close ends it.
    if (sqlite3_get_autocommit(db_)) endTransaction();
}

void Connection::idle() noexcept {
    const auto now = std::chrono::steady_clock::now();
    if (state_ == State::Read) {
        if (now - since_ >= kMaxReadHold) endRead();
        return;
    }
    if (state_ != State::Write || now - since_ < limits_.maxBatchAge || now < idleRetry_) return;
    // Never waits here: a reader that refuses is asked again later, and the next full
    // batch reports it.
    if (tryCommit(0) != SQLITE_OK) idleRetry_ = now + kIdleRetry;
}

int Connection::tryCommit(int waitMs) {
    if (state_ == State::Read) endRead();
    if (state_ != State::Write) return SQLITE_OK;
    allowWait(waitMs);
    const int rc = exec("COMMIT");
    if (rc == SQLITE_OK) {
        endTransaction();
    } else {
        failure_ = sqlite3_errmsg(db_);
        afterFailure(rc);
    }
    return rc;
}

void Connection::commit(ErrorSink& sink, const std::string& source) {
    if (state_ == State::Read) endRead();
    int rc = SQLITE_OK;
    if (!lost_.empty()) {
        allowWait(limits_.busyWaitMs);
        rc = exec("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            state_ = State::Write;
            ++serial_;
            rc = redoLostBatch();
            if (rc != SQLITE_OK) {
                failure_ = sqlite3_errmsg(db_);
                afterFailure(rc);
            }
        } else {
            failure_ = sqlite3_errmsg(db_);
        }
    }
    if (rc == SQLITE_OK) rc = tryCommit(limits_.busyWaitMs);
    if (rc == SQLITE_OK) return;
    const long number =
        (rc & 0xff) == SQLITE_BUSY ? kErrCouldNotSaveLocked : numberForWriteFailure(rc);
    sink.failSqlite(rc, failure_, number, describe(number), source);
}

void Connection::finish() noexcept {
    if (state_ == State::Read) endRead();
    if (state_ == State::None && lost_.empty()) return;
    ErrorSink quiet;
    try {
        commit(quiet, kSource);
    } catch (const DaoException&) {
        // Only an unbreakable lock or a lasting disk failure gets here; rolling back keeps
        // the file sound and loses only this batch, as a crash would.
        if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
        endTransaction();
        lost_.clear();
    }
}

}  // namespace db::detail
