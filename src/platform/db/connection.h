#pragma once
// One SQLite connection to one database file, shared by every Database object of an
// engine that names the same file, so that a row deleted through one of them is gone at
// once for all of them (they read through the same connection and its open transaction).
//
// Deletions are grouped: the first deletion begins a write transaction (BEGIN IMMEDIATE,
// so another program's write lock shows at once as 3260), and it is committed when
// kMaxPendingDeletes rows are pending, at the first Idle after kMaxBatchAge, and always
// when a recordset or database closes or the engine is released. The file stays in
// rollback-journal mode with SQLite's default synchronous setting, so a crash loses at
// most the uncommitted batch and never corrupts the file.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/db/lock_file.h"
#include "platform/db/sqlite_support.h"

namespace db::detail {

class Connection {
  public:
    static constexpr long kMaxPendingDeletes = 1000000;
    static constexpr std::chrono::milliseconds kMaxBatchAge{30000};
    // How long a write waits for another program's momentary lock before it reports.
    static constexpr int kBusyTimeoutMs = 250;
    // How long a commit at a close waits for readers to let go.
    static constexpr int kCloseCommitWaitMs = 3000;
    // Page cache per connection (KiB): fixed, so memory does not grow with the table.
    static constexpr int kCacheKiB = 65536;

    // Opens `path` (which must exist) and takes its lock file; raises through `sink`.
    static std::shared_ptr<Connection> open(ErrorSink& sink, const std::string& path,
                                            const std::string& canonicalPath, bool readOnly);
    ~Connection();  // commits what is pending (or rolls it back if that fails), closes
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    bool readOnly() const { return readOnly_; }

    // A prepared statement for `sql`, prepared once per connection. nullptr when it does
    // not prepare; sqlite3_errmsg(handle()) says why.
    sqlite3_stmt* statement(const std::string& sql);

    // Called before a deletion: begins the batch's transaction if none is open. Raises
    // 3260 when another program holds the write lock.
    void beginDeletion(ErrorSink& sink, const std::string& source);
    // Called after a deletion: commits when the batch is full. Never raises: a commit
    // refused by a momentary reader is tried again later.
    void deletionDone();
    // Commits a batch older than kMaxBatchAge. Cheap when nothing is pending.
    void idle();
    // Commits what is pending, waiting a while for readers; raises 3186 when it cannot.
    void commit(ErrorSink& sink, const std::string& source);
    // Commits, or rolls back when that is impossible. Never raises.
    void finish() noexcept;

    bool inTransaction() const { return inTransaction_; }
    // Changes when a batch begins or ends: rows read inside one batch cannot have been
    // changed by another program while it lasts (this connection holds the write lock).
    std::uint64_t batchSerial() const { return batchSerial_; }
    // Counts the deletions made through this connection, by any recordset.
    std::uint64_t deletions() const { return deletions_; }

  private:
    Connection() = default;
    int tryCommit(int waitMs);

    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    std::shared_ptr<LockFile> lockFile_;
    std::map<std::string, std::unique_ptr<Statement>> statements_;
    bool inTransaction_ = false;
    long pending_ = 0;
    std::uint64_t batchSerial_ = 0;
    std::uint64_t deletions_ = 0;
    std::chrono::steady_clock::time_point batchStart_{};
};

}  // namespace db::detail
