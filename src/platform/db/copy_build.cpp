// The year copy's contents. The new file is the main database of one connection and the
// source is attached read-only to it, so that "INSERT INTO main.t SELECT ... FROM src.t"
// moves rows without a round trip through this program, and one transaction of that
// connection is one read transaction of the source: everything comes from one snapshot.
//
// The schema is the source's own: each CREATE statement of its sqlite_schema is run again
// on the new file, as VACUUM does. That text comes from outside, so it runs under an
// authorizer that lets it create exactly one object in the new file and nothing else; a
// schema that cannot be replayed that way (virtual tables, or anything refused) is copied
// page by page instead, whole. Rows go in first, then the indexes are built, then views
// and triggers are made (so that no trigger fires while rows are copied).

#include "platform/db/copy_build.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/db/copy_plan.h"
#include "platform/db/sqlite_support.h"

namespace db::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

struct Progress {
    const CopyOptions* options = nullptr;
    CopyProgress now;
    Clock::time_point last{};
    void report(bool force) {
        if (!options->progress || now.total == 0) return;
        const auto t = Clock::now();
        if (!force && t - last < std::chrono::milliseconds(50)) return;
        last = t;
        options->progress(now);
    }
    // SQLite calls this every few thousand steps of a long statement: the caller's window
    // gets its turn also while an index is built.
    static int tick(void* self) {
        static_cast<Progress*>(self)->report(false);
        return 0;
    }
};

class Builder {
  public:
    Builder(const std::string& source, const std::string& temp, int encoding,
            const CopyOptions& options, const std::string& shownAs)
        : source_(source),
          shown_(shownAs.empty() ? source : shownAs),
          temp_(temp),
          encoding_(encoding),
          options_(options) {
        progress_.options = &options;
    }

    BuildResult run() {
        if (!open() || !snapshot()) return result_;
        SchemaPlan plan;
        std::string why;
        // The page size and auto-vacuum go in while the new file is still untouched: a
        // table-valued pragma on the source's schema would fix its page size.
        if (!readSettings(db_.get(), plan, why))
            return fail(sqlite3_extended_errcode(db_.get()), why);
        if (!setSettings(plan, true)) return result_;
        if (!readSchema(db_.get(), plan, why))
            return fail(sqlite3_extended_errcode(db_.get()), why);
        progress_.now.total = plan.bytes;
        if (!plan.replayable) return pageCopy();
        for (const RowFilter& f : options_.filters) addFilter(plan, f);
        if (!replay(plan, "table") || !copyRows(plan) || !copySequences(plan) ||
            !replay(plan, "index") || !replay(plan, "view") || !replay(plan, "trigger") ||
            !setSettings(plan, false))
            return replayRefused_ ? pageCopy() : result_;
        if (exec("COMMIT") != SQLITE_OK || exec("PRAGMA main.journal_mode=DELETE") != SQLITE_OK)
            return fail(sqlite3_extended_errcode(db_.get()), "cannot finish the copy");
        result_.kind = BuildResult::Done;
        return result_;
    }

  private:
    int exec(const std::string& sql) {
        return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    }

    BuildResult fail(int rc, const std::string& what) {
        sqlite3* db = db_.get();
        result_.sqliteCode = rc;
        result_.systemError = db ? sqlite3_system_errno(db) : 0;
        const std::string words = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        switch (rc & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED: {
                // Only a write in progress keeps a reader of a rollback-journal file out.
                result_.kind = BuildResult::SourceBusy;
                result_.waitedSeconds =
                    std::chrono::duration<double>(Clock::now() - started_).count();
                char waited[32];
                std::snprintf(waited, sizeof waited, "%.1f", result_.waitedSeconds);
                result_.message = "another program is writing the database '" + shown_ +
                                  "': waited " + waited + " s";
                return result_;
            }
            case SQLITE_NOTADB:
            case SQLITE_CORRUPT:
                result_.kind = BuildResult::SourceNotDatabase;
                result_.message = "'" + shown_ + "' is not a sound database (" + words + ")";
                return result_;
            case SQLITE_READONLY:
                if (rc == SQLITE_READONLY_ROLLBACK) {
                    result_.kind = BuildResult::SourceHotJournal;
                    result_.message = "the database '" + shown_ + "' has a hot journal '" + shown_ +
                                      "-journal': a program ended in the middle of writing it; "
                                      "the product must open it once to roll that back";
                    return result_;
                }
                break;
            default:
                break;
        }
        result_.kind = BuildResult::Failed;
        result_.message = what + " '" + temp_ + "': " + words;
        return result_;
    }

    bool open() {
        sqlite3* raw = nullptr;
        // The temporary exists (made empty by the caller); it is never created here.
        const int rc = sqlite3_open_v2(
            temp_.c_str(), &raw,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
            nullptr);
        db_.reset(raw);
        if (rc != SQLITE_OK) return (fail(rc, "cannot open the copy"), false);
        sqlite3* db = db_.get();
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // A name in double quotes is always a name in what this program writes.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        // The text encoding must be the source's (attaching demands it) and can only be
        // set before anything is in the file.
        static const char* const encodings[] = {"UTF-8", "UTF-8", "UTF-16le", "UTF-16be"};
        const int e = encoding_ >= 1 && encoding_ <= 3 ? encoding_ : 1;
        // Nobody else sees the file before it is renamed into place, and it is synced as
        // a whole then: no journal, no syncs, and no other program in it meanwhile.
        // Each setting names "main": unqualified, they would reach the source too once it
        // is attached.
        std::string setup = std::string("PRAGMA encoding='") + encodings[e] +
                            "'; PRAGMA main.journal_mode=OFF; PRAGMA main.synchronous=OFF;"
                            " PRAGMA main.locking_mode=EXCLUSIVE; PRAGMA main.cache_size=-65536;";
        if (exec(setup) != SQLITE_OK) return (fail(sqlite3_errcode(db), "cannot prepare"), false);
        Statement attach(db, "ATTACH ?1 AS src");
        if (!attach.ok()) return (fail(attach.prepareCode(), "cannot prepare"), false);
        const std::string uri = readOnlyUri(source_);
        sqlite3_bind_text64(attach.get(), 1, uri.data(), uri.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        // Attaching reads the source's schema: a commit in progress is waited for as the
        // snapshot's first read is, within the same time.
        const int arc = whileBusy([&] {
            const int rc = sqlite3_step(attach.get());
            sqlite3_reset(attach.get());
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        });
        if (arc != SQLITE_OK) return (fail(arc, "cannot read the source for"), false);
        sqlite3_progress_handler(db, 20000, &Progress::tick, &progress_);
        return true;
    }

    // One read transaction of the source from here to the COMMIT. Its first read takes
    // the source's shared lock, which a writer in the middle of its commit refuses.
    bool snapshot() {
        const int rc = whileBusy([&] {
            int rc = exec("BEGIN");
            if (rc == SQLITE_OK) rc = exec("SELECT count(*) FROM src.sqlite_schema");
            if (rc != SQLITE_OK) exec("ROLLBACK");  // nothing is written yet
            return rc;
        });
        return rc == SQLITE_OK || (fail(rc, "cannot read the source for"), false);
    }

    // Runs `step` again while another program's write keeps the source locked, until the
    // time for waiting (counted from the start of the copy) is up. Its last result.
    template <typename Step>
    int whileBusy(Step step) {
        const auto deadline = started_ + std::chrono::milliseconds(options_.busyWaitMs);
        sqlite3_busy_timeout(db_.get(), 50);
        for (;;) {
            const int rc = step();
            const int primary = rc & 0xff;
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || Clock::now() >= deadline)
                return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void addFilter(SchemaPlan& plan, const RowFilter& f) {
        TablePlan* t = plan.find(f.table);
        if (!t || encoding_ != 1) return;
        std::string unused;
        if (filterApplies(db_.get(), *t, f, unused)) t->filter = &f;
    }

    bool setSettings(const SchemaPlan& plan, bool before) {
        const std::string sql =
            before
                ? "PRAGMA main.page_size=" + std::to_string(plan.pageSize) +
                      "; PRAGMA main.auto_vacuum=" + std::to_string(plan.autoVacuum)
                : "PRAGMA main.user_version=" + std::to_string(plan.userVersion) +
                      "; PRAGMA main.application_id=" + std::to_string(plan.applicationId) +
                      "; PRAGMA main.default_cache_size=" + std::to_string(plan.defaultCacheSize);
        if (exec(sql) == SQLITE_OK) return true;
        return (fail(sqlite3_extended_errcode(db_.get()), "cannot set up"), false);
    }

    bool replay(const SchemaPlan& plan, const std::string& type) {
        const bool indexes = type == "index";
        if (indexes) startIndexes(plan);
        for (const SchemaObject& o : plan.objects) {
            if (o.type != type) continue;
            std::string refusal;
            const int rc = replayCreate(db_.get(), o, refusal);
            if (rc == SQLITE_OK && indexes) {
                ++progress_.now.indexesBuilt;
                progress_.report(true);
            }
            if (rc == SQLITE_OK) continue;
            if (!refusal.empty()) replayRefused_ = true;
            return (fail(rc, "cannot create " + o.type + " '" + o.name + "' in"), false);
        }
        return true;
    }

    // The rows are in; the indexes are built next, one by one, each reported when done.
    void startIndexes(const SchemaPlan& plan) {
        CopyProgress& now = progress_.now;
        now.done = now.total;
        now.stage = CopyStage::Indexes;
        now.indexes = 0;
        for (const SchemaObject& o : plan.objects) now.indexes += o.type == "index" ? 1 : 0;
        now.indexesBuilt = 0;
        progress_.report(true);
    }

    bool copyRows(const SchemaPlan& plan) {
        keep_.registerOn(db_.get());
        for (const TablePlan& t : plan.tables) {
            TableCopied counted;
            const auto onStep = [&](std::uint64_t bytes) {
                progress_.now.done += bytes;
                progress_.report(true);
            };
            std::string damage;
            const int rc = copyTable(db_.get(), t, keep_, onStep, counted, damage);
            if (rc == SQLITE_CORRUPT_INDEX && !damage.empty()) {
                fail(rc, damage);
                result_.message = "'" + shown_ + "' is damaged: " + damage;
                return false;
            }
            result_.rowsLeftOut += counted.inSource - counted.copied;
            result_.tables.push_back(std::move(counted));
            if (rc != SQLITE_OK)
                return (fail(rc, "cannot copy the rows of '" + t.name + "' into"), false);
        }
        return true;
    }

    bool copySequences(const SchemaPlan& plan) {
        if (!plan.hasSequence) return true;
        const int rc = exec(
            "DELETE FROM main.sqlite_sequence;"
            " INSERT INTO main.sqlite_sequence(name, seq) SELECT name, seq FROM "
            "src.sqlite_sequence");
        if (rc == SQLITE_OK) return true;
        return (fail(rc, "cannot copy the sequences into"), false);
    }

    // The whole file page by page through SQLite's backup: for a schema that cannot be
    // replayed. Still one consistent snapshot (the source's read transaction is held from
    // the first step to the last); no rows are left out. It goes in steps of pages, so the
    // caller hears of the pages copied of all while a big file is copied.
    BuildResult pageCopy() {
        exec("ROLLBACK");
        exec("DETACH src");
        progress_.now = {0, progress_.now.total};
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(source_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        Db src(raw);
        if (rc != SQLITE_OK) return fail(rc, "cannot read the source for");
        const auto left = started_ + std::chrono::milliseconds(options_.busyWaitMs) - Clock::now();
        sqlite3_busy_timeout(
            src.get(),
            std::max(50, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
        rc = sqlite3_exec(src.get(), "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                          nullptr);
        if (rc != SQLITE_OK) return fail(rc, "cannot read the source for");
        sqlite3_backup* b = sqlite3_backup_init(db_.get(), "main", src.get(), "main");
        if (!b) return fail(sqlite3_extended_errcode(db_.get()), "cannot start the copy");
        do {
            rc = sqlite3_backup_step(b, 1024);
            const auto all = static_cast<std::uint64_t>(sqlite3_backup_pagecount(b));
            const auto left = static_cast<std::uint64_t>(sqlite3_backup_remaining(b));
            if (all > 0) progress_.now.done = progress_.now.total * (all - left) / all;
            progress_.report(rc == SQLITE_DONE);
        } while (rc == SQLITE_OK);
        sqlite3_backup_finish(b);
        sqlite3_exec(src.get(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_DONE) return fail(rc, "cannot copy into");
        progress_.now.done = progress_.now.total;
        progress_.report(true);
        if (exec("PRAGMA main.journal_mode=DELETE") != SQLITE_OK)
            return fail(sqlite3_extended_errcode(db_.get()), "cannot finish the copy");
        result_.kind = BuildResult::Done;
        return result_;
    }

    const std::string& source_;
    const std::string shown_;
    const std::string& temp_;
    int encoding_;
    const CopyOptions& options_;
    const Clock::time_point started_ = Clock::now();
    Progress progress_;
    KeepFunction keep_;
    Db db_;
    BuildResult result_;
    bool replayRefused_ = false;
};

}  // namespace

BuildResult buildCopy(const std::string& source, const std::string& temp, int encoding,
                      const CopyOptions& options, const std::string& shownAs) {
    return Builder(source, temp, encoding, options, shownAs).run();
}

}  // namespace db::detail
