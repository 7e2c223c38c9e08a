#pragma once
// One SQLite connection to one database file, shared by every Database object of an
// engine that names the same file, so that a row deleted through one of them is gone at
// once for all of them (they read through the same connection and its open transaction).
//
// Transactions. The connection is in one of three states:
//   None   no transaction;
//   Read   a read transaction that the recordsets' probes opened (BEGIN, then the first
//          read takes the shared lock). It lets rows be read ahead: while it lasts nobody
//          else can change the file (rollback journal) or what this connection sees (WAL).
//          It ends at the first Idle once it is kMaxReadHold old, when a write is refused,
//          before any error is raised, and when a recordset or database closes, so another
//          program waits at most a moment for it;
//   Write  a deletion batch: the first deletion begins it (BEGIN IMMEDIATE, or the upgrade
//          of the read transaction, so another program's write lock shows at once as 3260).
//          It is committed when a recordset or database closes, at the first Idle once it is
//          maxBatchAge old (without waiting), and before the next deletion once
//          maxPendingDeletes rows are pending or its dirty pages outgrow twice the cache.
//          A commit that another program's read lock refuses raises 3186 after a short wait,
//          so the caller's reporter rides it out and then asks; it is never waited out
//          silently.
// Waiting for other programs' locks is bounded per step (busyWaitMs), and within a batch
// the waits for spilling dirty pages share one such budget, so a reader that holds the file
// cannot stall the batch row after row.
//
// A batch that SQLite rolls back by itself (disk full, I/O error) is noticed after the
// failure: the rows of the lost batch are remembered and deleted again, in a new batch,
// before the next deletion or commit; until that succeeds every deletion and commit raises.
// No deletion ever runs outside a batch.
//
// The file stays in rollback-journal mode with SQLite's default synchronous setting, so a
// crash loses at most the uncommitted batch and never corrupts the file. secure_delete is
// on: freed pages are overwritten, so deleted rows do not linger in the file.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/lock_file.h"
#include "platform/db/sqlite_support.h"

namespace db::detail {

class Connection {
  public:
    static constexpr std::chrono::milliseconds kMaxReadHold{200};
    // Between two attempts of an Idle commit that a reader refused.
    static constexpr std::chrono::milliseconds kIdleRetry{1000};

    // Opens `path` (which must exist) and takes its lock file; raises through `sink`.
    static std::shared_ptr<Connection> open(ErrorSink& sink, const std::string& path,
                                            const std::string& canonicalPath, bool readOnly,
                                            const EngineLimits& limits);
    ~Connection();  // commits what is pending (or rolls it back if that fails), closes
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    bool readOnly() const { return readOnly_; }

    // A prepared statement for `sql`, prepared once per connection. nullptr when it does
    // not prepare; sqlite3_errmsg(handle()) says why.
    sqlite3_stmt* statement(const std::string& sql);

    // The number this connection gives a table name (for the batch's redo list).
    int tableId(const std::string& table);

    // Before a read: opens the read transaction when there is none; allows the usual wait
    // for another program's lock. Never raises (the read itself reports).
    void beforeRead();
    // Before a deletion: commits a full batch (raises 3186 when a reader refuses it),
    // deletes a lost batch's rows again, and begins the batch (raises 3260 when another
    // program holds the write lock).
    void beforeDeletion(ErrorSink& sink, const std::string& source);
    // After a deletion of `rowid` from table `tableId`.
    void deletionDone(int tableId, std::int64_t rowid);
    // After a SQLite step failed with `rc`: notices a batch that SQLite rolled back by
    // itself, rolls back one that a disk or I/O failure left unusable (both to be deleted
    // again), and ends a read transaction, so no lock is held while the caller reports.
    // Never raises.
    void afterFailure(int rc) noexcept;
    // Ends a read transaction; commits a batch older than maxBatchAge without waiting.
    void idle() noexcept;
    // Ends a read transaction and commits the batch (and a lost batch), waiting a moment
    // for readers; raises 3186 (or the failure's own number) when it cannot.
    void commit(ErrorSink& sink, const std::string& source);
    // As commit, but never raises: what cannot be committed is rolled back (lost, as a
    // crash would lose it).
    void finish() noexcept;

    // True while rows read now stay as read until the transaction ends: only deletions
    // through this connection can change them (see deletions()).
    bool consistentReads() const { return state_ != State::None; }
    // Changes whenever a transaction begins or ends.
    std::uint64_t transactionSerial() const { return serial_; }
    // Counts the deletions made through this connection, by any recordset.
    std::uint64_t deletions() const { return deletions_; }

  private:
    enum class State { None, Read, Write };
    Connection() = default;
    static int onBusy(void* self, int count);
    // The next SQLite step may wait `ms` for another program's lock.
    void allowWait(int ms) {
        waitLeftMs_ = ms;
        useBatchBudget_ = false;
    }
    void beginBatch();   // bookkeeping once a batch's transaction is open
    void withinBatch();  // before a step inside the batch
    int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    void endTransaction();  // bookkeeping once no transaction is open any more
    void endRead() noexcept;
    bool commitDue() const;
    int tryCommit(int waitMs);
    int redoLostBatch();

    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    EngineLimits limits_;
    std::shared_ptr<LockFile> lockFile_;
    std::map<std::string, std::unique_ptr<Statement>> statements_;
    std::vector<std::string> tables_;
    State state_ = State::None;
    std::uint64_t serial_ = 0;
    std::uint64_t deletions_ = 0;
    int waitLeftMs_ = 0;
    int batchWaitLeftMs_ = 0;      // what the batch's steps may still wait, together
    bool useBatchBudget_ = false;  // the current step draws on batchWaitLeftMs_
    bool refusedInBatch_ = false;  // the batch's budget ran out
    bool spillOff_ = false;        // cache spilling switched off for the rest of the batch
    std::chrono::steady_clock::time_point since_{};      // the transaction's start
    std::chrono::steady_clock::time_point idleRetry_{};  // no Idle commit before this
    std::vector<std::pair<int, std::int64_t>> batch_;    // this batch's deletions
    std::vector<std::pair<int, std::int64_t>> lost_;     // a batch SQLite rolled back
    std::string failure_;                                // SQLite's words for the last one
};

}  // namespace db::detail
