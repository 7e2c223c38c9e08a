// Compacting and checking a year copy, and counting a table's rows.
//
// Compacting rewrites the file with VACUUM INTO beside it and renames the result over it
// once it is complete and checked, so the copy under its name is always whole. While it
// runs, the original is held with SQLite's exclusive lock (exclusive locking mode): no
// other program can change what is being rewritten, or lose a change to the rename.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/db/database_files.h"
#include "platform/db/file_checks.h"
#include "platform/db/sqlite_support.h"
#include "platform/fs/file_system.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using detail::FileKind;

// Deleter for Db, so every connection opened here is closed when its owner leaves scope, including
// on each early return below.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

// Maps what detail::inspect found to the public outcome; Unreadable falls out of the switch to
// IoError, as does any value the switch does not name.
FileOutcome outcomeFor(FileKind kind) {
    switch (kind) {
        case FileKind::Database:
            return FileOutcome::Done;
        case FileKind::Missing:
            return FileOutcome::Missing;
        case FileKind::NotRegular:
            return FileOutcome::NotRegular;
        case FileKind::NotDatabase:
            return FileOutcome::NotDatabase;
        case FileKind::IsAccess:
            return FileOutcome::IsAccess;
        case FileKind::Unreadable:
            break;
    }
    return FileOutcome::IoError;
}

// Connections open with SQLITE_OPEN_EXRESCODE, so rc may be an extended code; masking with 0xff
// keeps the primary code, e.g. 517 (SQLITE_BUSY_SNAPSHOT) & 0xff = 5 = SQLITE_BUSY, giving InUse.
// Codes not listed fall back to the operating-system errno SQLite last saw on this connection, and
// to IoError when there is none.
FileOutcome outcomeForSqlite(sqlite3* db, int rc) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FileOutcome::InUse;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return FileOutcome::Damaged;
        case SQLITE_FULL:
            return FileOutcome::NoSpace;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return FileOutcome::NoPermission;
        default:
            break;
    }
    const int err = db ? sqlite3_system_errno(db) : 0;
    return err ? detail::fileOutcomeFor(err) : FileOutcome::IoError;
}

// rc receives the open result, and callers decide by rc rather than by the handle, since SQLite
// can hand back a handle even when opening fails; that handle still lets words() read the specific
// message. Lock waits are capped at 250 ms before SQLITE_BUSY.
Db openDb(const std::string& path, int flags, int& rc) {
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                         nullptr);
    Db db(raw);
    if (db) {
        sqlite3_busy_timeout(db.get(), 250);
        // A name in double quotes is always a name here, never a string.
        sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    }
    return db;
}

// Prefers the connection's own message, which names the detail, and falls back to SQLite's generic
// text for rc when there is no handle.
std::string words(sqlite3* db, int rc) {
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Reports a long operation's progress: at each new stage, and from SQLite's progress
// handler (every few thousand steps of a statement on a watched connection) at most every
// 50 ms, after `sample` has brought `now` up to date.
class Reporter {
  public:
    // Keeps a reference to the callback: the callback must outlive the Reporter.
    explicit Reporter(const WorkCallback& callback) : callback_(callback) {}
    WorkProgress now;
    // Refreshes `now` just before a throttled emit; stage() clears it, so a lambda that captures
    // an earlier function's locals is never called after that function's stage ends.
    std::function<void()> sample;

    // Each stage restarts at done = 0 and reports at once, whatever the 50 ms throttle says.
    void stage(WorkProgress::Stage stage, std::uint64_t total) {
        now = {stage, 0, total};
        sample = nullptr;
        ticks_ = 0;
        emit();
    }
    // Progress handler calls since the stage began.
    std::uint64_t ticks() const { return ticks_; }
    // Records the time of this report, which tick() measures the throttle from.
    void emit() {
        last_ = std::chrono::steady_clock::now();
        if (callback_) callback_(now);
    }

    // The progress handler on one connection, for as long as this lives (it must go
    // before the connection closes).
    class Watch {
      public:
        // Installs the handler only when there is a callback and a connection; SQLite calls it
        // about every 4000 virtual-machine steps, which is why the samples count progress as ticks
        // * 4 thousand steps.
        Watch(Reporter& r, sqlite3* db) : db_(r.callback_ && db ? db : nullptr) {
            if (db_) sqlite3_progress_handler(db_, 4000, &Reporter::tick, &r);
        }
        // Removes the handler, so SQLite never calls tick() on a Reporter that has gone.
        ~Watch() {
            if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        sqlite3* db_;
    };

  private:
    // Always returns 0, so the handler never interrupts the statement it watches.
    static int tick(void* self) {
        auto* r = static_cast<Reporter*>(self);
        ++r->ticks_;
        if (std::chrono::steady_clock::now() - r->last_ < std::chrono::milliseconds(50)) return 0;
        if (r->sample) r->sample();
        r->emit();
        return 0;
    }
    // Held by reference, as the constructor's parameter is.
    const WorkCallback& callback_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t ticks_ = 0;
};

// The integrity check's findings: {"ok"} for a sound file. Its progress counts the
// statement's steps, in thousands: how many it takes is not known beforehand.
int integrity(sqlite3* db, std::vector<std::string>& findings, Reporter& reporter) {
    // Counted on every call, before any failure can return.
    ++workCounts().integrityChecks;
    reporter.stage(WorkProgress::Stage::Checking, 0);
    reporter.sample = [&reporter] { reporter.now.done = reporter.ticks() * 4; };
    const Reporter::Watch watch(reporter, db);
    // The argument 20 caps how many findings the check reports; a sound file gives the single row
    // "ok".
    detail::Statement st(db, "PRAGMA integrity_check(20)");
    if (!st.ok()) return st.prepareCode();
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st.get(), 0);
        findings.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    // SQLITE_DONE means every finding was read and becomes SQLITE_OK; any other code is the step's
    // failure.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Gives 0 when the file cannot be examined, so a failed stat reads as an empty file rather than as
// an error.
std::uint64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Used for success too, with FileOutcome::Done and an empty message; the byte counts and the
// compacted flag keep their defaults.
CompactResult compactFailure(FileOutcome o, std::string message) {
    CompactResult r;
    r.outcome = o;
    r.message = std::move(message);
    return r;
}

// What the proof compares: the schema (every object's type, name, table and statement,
// by name) and per table its row count and a digest of its rows. The digest is a sum of
// one hash per row (of each value's type and bytes), so it does not depend on the order in
// which the rows are stored.
struct Contents {
    // One line per schema object, in name order, its four fields joined with NUL bytes.
    std::vector<std::string> schema;
    struct Table {
        std::string name;
        std::uint64_t rows = 0, digest = 0;
        bool operator==(const Table&) const = default;
    };
    // Built from the same ordered schema query on both sides, so once the schemas are equal, index
    // i names the same table in both.
    std::vector<Table> tables;
};

// Scrambles a row's hash through xor-shifts and multiplications before it is added into a table's
// digest; the additions wrap modulo 2^64.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

int readContents(sqlite3* db, Contents& c) {
    detail::Statement schema(db,
                             "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
    if (!schema.ok()) return schema.prepareCode();
    int rc;
    while ((rc = sqlite3_step(schema.get())) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < 4; ++i) {
            const unsigned char* t = sqlite3_column_text(schema.get(), i);
            // The NUL after every field keeps field boundaries apart: ("ab","c") and ("a","bc")
            // give different lines; a NULL field is written as <null>.
            line += (t ? reinterpret_cast<const char*>(t) : "<null>") + std::string(1, '\0');
        }
        c.schema.push_back(line);
        const std::string type =
            reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0));
        // A virtual table's rows are those of its shadow tables, which are compared.
        const unsigned char* sql = sqlite3_column_text(schema.get(), 3);
        // Only ordinary tables are hashed: a CREATE VIRTUAL entry is skipped, though its shadow
        // tables, which are ordinary tables, are hashed.
        if (type == "table" && sql &&
            sqlite3_strnicmp(reinterpret_cast<const char*>(sql), "CREATE VIRTUAL", 14) != 0)
            c.tables.push_back(
                {reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 1))});
    }
    if (rc != SQLITE_DONE) return rc;
    for (Contents::Table& t : c.tables) {
        // No ORDER BY: the digest is a sum, so the order in which rows come back does not matter.
        detail::Statement rows(db, "SELECT * FROM " + detail::quoteIdentifier(t.name));
        if (!rows.ok()) return rows.prepareCode();
        sqlite3_stmt* st = rows.get();
        const int columns = sqlite3_column_count(st);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // FNV-1a over the row's bytes, starting from its 64-bit offset basis and multiplying
            // by its prime for each byte.
            std::uint64_t h = 0xcbf29ce484222325ULL;
            auto add = [&h](const void* p, size_t n) {
                const auto* b = static_cast<const unsigned char*>(p);
                for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
            };
            for (int i = 0; i < columns; ++i) {
                const unsigned char type = static_cast<unsigned char>(sqlite3_column_type(st, i));
                // The storage type is hashed first, so integer 1, real 1.0 and text "1" give
                // different hashes.
                add(&type, 1);
                if (type == SQLITE_INTEGER) {
                    const std::int64_t v = sqlite3_column_int64(st, i);
                    add(&v, sizeof v);
                } else if (type == SQLITE_FLOAT) {
                    const double v = sqlite3_column_double(st, i);
                    add(&v, sizeof v);
                } else if (type != SQLITE_NULL) {
                    const void* v = type == SQLITE_BLOB ? sqlite3_column_blob(st, i)
                                                        : sqlite3_column_text(st, i);
                    const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, i));
                    // The length goes in before the bytes, so "ab" then "c" and "a" then "bc" in
                    // adjacent columns differ.
                    add(&n, sizeof n);
                    add(v, n);
                }
            }
            // Adding the mixed hash makes the digest independent of row order; a repeated row adds
            // its hash twice, so duplicates still count.
            t.digest += mix(h);
            ++t.rows;
        }
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
}

// Whether `a` and `b` hold the same schema and rows; `differs` says where they part (empty
// when they do not). Counted as the checking stage, in rows read.
int sameContents(sqlite3* a, sqlite3* b, Reporter& reporter, std::string& differs) {
    ++workCounts().proofs;
    reporter.stage(WorkProgress::Stage::Checking, 0);
    reporter.sample = [&reporter] { reporter.now.done = reporter.ticks() * 4; };
    Contents ca, cb;
    int rc;
    {
        const Reporter::Watch watch(reporter, a);
        rc = readContents(a, ca);
    }
    // `b` is read only when `a` was read in full.
    if (rc == SQLITE_OK) {
        const Reporter::Watch watch(reporter, b);
        rc = readContents(b, cb);
    }
    if (rc != SQLITE_OK) return rc;
    // Cleared only once both reads succeed; on a failure `differs` keeps whatever it held.
    differs.clear();
    if (ca.schema != cb.schema) {
        differs = "the schema differs";
    } else {
        // Stops at the first table whose count or digest differs and names it with both row
        // counts.
        for (size_t i = 0; i < ca.tables.size() && differs.empty(); ++i)
            if (!(ca.tables[i] == cb.tables[i]))
                differs = "the rows of '" + ca.tables[i].name + "' differ (" +
                          std::to_string(ca.tables[i].rows) + " and " +
                          std::to_string(cb.tables[i].rows) + " rows)";
    }
    return SQLITE_OK;
}

// VACUUM INTO the empty `temp`, and proves the result holds what the original holds. The
// original stays as it was.
// Its progress is the new file's size of the original's, as SQLite writes it out.
CompactResult rewrite(sqlite3* db, const std::string& path, const std::string& temp,
                      std::uint64_t bytes, Reporter& reporter) {
    int rc = SQLITE_OK;
    {
        reporter.stage(WorkProgress::Stage::Writing, bytes);
        // Progress is the size of the copy so far, capped at the original's size in case the copy
        // grows larger.
        reporter.sample = [&] { reporter.now.done = std::min(bytes, sizeOf(temp)); };
        const Reporter::Watch watch(reporter, db);
        // VACUUM INTO needs a target that does not exist or is empty, which is why `temp` must be
        // the empty file createTemp made.
        detail::Statement vacuum(db, "VACUUM INTO ?1");
        rc = vacuum.ok() ? SQLITE_OK : vacuum.prepareCode();
        if (rc == SQLITE_OK) {
            // SQLITE_TRANSIENT makes SQLite copy the name, so the binding does not depend on
            // `temp`'s buffer.
            sqlite3_bind_text64(vacuum.get(), 1, temp.data(), temp.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
            rc = sqlite3_step(vacuum.get());
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        return compactFailure(outcomeForSqlite(db, rc), "cannot compact '" + path + "' into '" +
                                                            temp + "': " + words(db, rc));
    ++workCounts().rewrites;
    // The writing stage is reported complete at the original's size, whatever size the copy ended
    // at.
    reporter.now.done = bytes;
    reporter.emit();
    Db out = openDb(temp, SQLITE_OPEN_READWRITE, rc);
    if (rc == SQLITE_OK) rc = sqlite3_exec(out.get(), "PRAGMA journal_mode=DELETE", 0, 0, 0);
    if (rc != SQLITE_OK)
        return compactFailure(outcomeForSqlite(out.get(), rc),
                              "cannot open the compacted '" + temp + "': " + words(out.get(), rc));
    std::string differs;
    // Compares the original, still under its exclusive lock, with the copy, so what is proven is
    // what will replace it.
    rc = sameContents(db, out.get(), reporter, differs);
    if (rc != SQLITE_OK)
        return compactFailure(outcomeForSqlite(out.get(), rc), "cannot compare '" + path +
                                                                   "' with its compacted '" + temp +
                                                                   "': " + words(out.get(), rc));
    // A copy whose schema or rows differ from the original's is reported as Damaged, and compact()
    // then removes it.
    if (!differs.empty())
        return compactFailure(
            FileOutcome::Damaged,
            "the compacted '" + temp + "' does not hold what '" + path + "' holds: " + differs);
    return compactFailure(FileOutcome::Done, {});
}

}  // namespace

CompactResult compact(const std::string& path, fsys::FileSystem* fsPtr,
                      const WorkCallback& progress) {
    fsys::FileSystem& fsys = fsPtr ? *fsPtr : fsys::realFileSystem();
    const detail::FileFacts facts = detail::inspect(path);
    if (facts.kind != FileKind::Database)
        return compactFailure(outcomeFor(facts.kind), facts.message);
    const Usage usage = databaseInUse(path);
    if (!usage.free()) return compactFailure(FileOutcome::InUse, usage.message);

    int rc = SQLITE_OK;
    // Opened read-write, since the exclusive lock taken next is a write lock.
    Db db = openDb(path, SQLITE_OPEN_READWRITE, rc);
    // Taken once and kept until the connection closes, after the rename.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return compactFailure(outcomeForSqlite(db.get(), rc),
                              "cannot take '" + path + "' for compacting: " + words(db.get(), rc));

    // Rewriting a file with next to no free pages gains nothing: it is left as it is.
    std::int64_t pages = 0, free = 0;
    if (rc == SQLITE_OK) {
        detail::Statement count(db.get(),
                                "SELECT page_count, freelist_count FROM pragma_page_count, "
                                "pragma_freelist_count");
        rc = count.ok() ? sqlite3_step(count.get()) : count.prepareCode();
        if (rc == SQLITE_ROW) {
            pages = sqlite3_column_int64(count.get(), 0);
            free = sqlite3_column_int64(count.get(), 1);
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        return compactFailure(outcomeForSqlite(db.get(), rc),
                              "cannot read '" + path + "': " + words(db.get(), rc));
    // For a share of 0.1, a file of 1000 pages with 100 free pages is kept and one with 101 free
    // pages is rewritten; a file with no pages (0 <= 0) is always kept.
    if (static_cast<double>(free) <= kCompactFreeShare * static_cast<double>(pages)) {
        CompactResult kept = compactFailure(FileOutcome::Done, {});
        // Kept: sizes before and after are equal, and `compacted` stays false.
        kept.bytesBefore = kept.bytesAfter = facts.size;
        return kept;
    }

    const fs::path p(path);
    // The temporary file is made in the original's own folder, so that the rename stays within one
    // file system; a bare file name uses ".".
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    // E.g. "/data/books.db" gives the hidden prefix ".books.db.compact-" inside "/data".
    const std::string prefix = "." + p.filename().string() + ".compact-";
    detail::removeLeftovers(fsys, folder, prefix);
    std::string temp;
    std::unique_ptr<fsys::WritableFile> file;
    // createTemp hands back an empty file with the original's mode, plus a handle to it; SQLite
    // writes through its own handle, and this one is kept only to sync and close the file.
    if (fsys::Status s = detail::createTemp(fsys, folder, prefix, temp, file, facts.mode); !s.ok())
        return compactFailure(detail::fileOutcomeFor(s.code()), "cannot compact: " + s.message());

    Reporter reporter(progress);
    CompactResult r = rewrite(db.get(), path, temp, facts.size, reporter);
    if (r.ok()) reporter.stage(WorkProgress::Stage::Syncing, 0);
    // fsync acts on the file itself, so syncing through this handle flushes what SQLite wrote.
    if (r.ok())
        if (fsys::Status s = file->sync(); !s.ok())
            r = compactFailure(detail::fileOutcomeFor(s.code()), "cannot compact: " + s.message());
    // Closed on every path, but a close failure is reported only when nothing failed earlier.
    if (fsys::Status s = file->close(); !s.ok() && r.ok())
        r = compactFailure(detail::fileOutcomeFor(s.code()), "cannot compact: " + s.message());
    if (r.ok())
        if (fsys::Status s = detail::finishMode(fsys, temp, facts.mode); !s.ok())
            r = compactFailure(detail::fileOutcomeFor(s.code()), "cannot compact: " + s.message());
    r.bytesBefore = facts.size;
    r.bytesAfter = sizeOf(temp);
    // The rename replaces the original in one step, while the original is still held under its
    // exclusive lock.
    if (r.ok())
        if (fsys::Status s = fsys.rename(temp, path); !s.ok())
            r = compactFailure(detail::fileOutcomeFor(s.code()), "cannot compact: " + s.message());
    // On any failure the temporary file is removed and the original keeps its name and contents;
    // bytesAfter goes back to 0.
    if (!r.ok()) {
        (void)fsys.remove(temp);
        r.bytesAfter = 0;
        return r;
    }
    r.compacted = true;
    // Closing lets the lock go; the handle still refers to the original file that the rename
    // replaced.
    db.reset();  // lets the exclusive lock go, now on the replaced file
    // Syncing the folder makes the rename durable. Should it fail, the file is still replaced, so
    // `compacted` and both sizes are kept beside the error.
    if (fsys::Status s = fsys.syncDir(folder); !s.ok()) {
        const std::uint64_t before = r.bytesBefore, after = r.bytesAfter;
        r = compactFailure(
            detail::fileOutcomeFor(s.code()),
            "'" + path + "' is compacted, but its folder was not synced: " + s.message());
        r.bytesBefore = before;
        r.bytesAfter = after;
        r.compacted = true;
    }
    return r;
}

WorkCounts& workCounts() {
    // A single set of counters, created on first use and shared by every call in the process.
    static WorkCounts counts;
    return counts;
}

bool sameData(const std::string& a, const std::string& b, std::string& differs) {
    int rcA = SQLITE_OK, rcB = SQLITE_OK;
    // Both files are opened read-only before either result is checked; a failure opening `a` is
    // reported before one opening `b`.
    Db da = openDb(a, SQLITE_OPEN_READONLY, rcA), dbB = openDb(b, SQLITE_OPEN_READONLY, rcB);
    WorkCallback none;
    Reporter reporter(none);
    // The message comes from sqlite3_errstr, the generic text for the code.
    const int rc = rcA != SQLITE_OK   ? rcA
                   : rcB != SQLITE_OK ? rcB
                                      : sameContents(da.get(), dbB.get(), reporter, differs);
    if (rc != SQLITE_OK)
        differs = "cannot compare '" + a + "' with '" + b + "': " + sqlite3_errstr(rc);
    return differs.empty();
}

CheckReport check(const std::string& path, const std::string& column,
                  const WorkCallback& progress) {
    Reporter reporter(progress);
    CheckReport report;
    const detail::FileFacts facts = detail::inspect(path);
    report.outcome = outcomeFor(facts.kind);
    report.message = facts.message;
    if (facts.kind != FileKind::Database) return report;
    int rc = SQLITE_OK;
    Db db = openDb(path, SQLITE_OPEN_READONLY, rc);
    // A single read transaction, so the integrity check, the table list and every count read one
    // unchanged state of the file.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = integrity(db.get(), report.integrity, reporter);
    std::vector<std::string> names;
    if (rc == SQLITE_OK) {
        detail::Statement st(db.get(),
                             "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                             "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
        rc = st.ok() ? SQLITE_OK : st.prepareCode();
        while (rc == SQLITE_OK && sqlite3_step(st.get()) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    }
    // The counting stage's total is the number of tables; each table advances done by one.
    if (rc == SQLITE_OK) reporter.stage(WorkProgress::Stage::Counting, names.size());
    for (const std::string& name : names) {
        if (rc != SQLITE_OK) break;
        TableReport t{name};
        const std::string table = detail::quoteIdentifier(name),
                          c = detail::quoteIdentifier(column);
        detail::Statement count(db.get(), "SELECT count(*) FROM " + table);
        rc = count.ok() ? sqlite3_step(count.get()) : count.prepareCode();
        if (rc == SQLITE_ROW) t.rows = sqlite3_column_int64(count.get(), 0), rc = SQLITE_OK;
        // min and max ignore NULL and empty values and compare them by SQLite's ordering, e.g.
        // text values compare as text.
        detail::Statement range(db.get(), "SELECT min(" + c + "), max(" + c + ") FROM " + table +
                                              " WHERE " + c + " IS NOT NULL AND " + c + " <> ''");
        // Without that column the statement does not prepare; the table has none.
        if (rc == SQLITE_OK && range.ok() && sqlite3_step(range.get()) == SQLITE_ROW) {
            t.hasColumn = true;
            const unsigned char* lo = sqlite3_column_text(range.get(), 0);
            const unsigned char* hi = sqlite3_column_text(range.get(), 1);
            t.first = lo ? reinterpret_cast<const char*>(lo) : "";
            t.last = hi ? reinterpret_cast<const char*>(hi) : "";
        }
        report.tables.push_back(std::move(t));
        ++reporter.now.done;
        reporter.emit();
    }
    // A SQLite failure replaces the outcome that inspect gave.
    if (rc != SQLITE_OK) {
        report.outcome = outcomeForSqlite(db.get(), rc);
        report.message = "cannot check '" + path + "': " + words(db.get(), rc);
        return report;
    }
    // Only ends the read transaction; its result is not checked.
    sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    // Sound means exactly one finding, "ok"; a failing file reports its first finding.
    const bool sound = report.integrity == std::vector<std::string>{"ok"};
    report.outcome = sound ? FileOutcome::Done : FileOutcome::Damaged;
    if (!sound)
        report.message = "'" + path + "' fails its integrity check: " + report.integrity.front();
    return report;
}

RowCount countRows(const std::string& path, const std::string& table) {
    RowCount r;
    const detail::FileFacts facts = detail::inspect(path);
    if (facts.kind != FileKind::Database) {
        r.message = facts.message;
        return r;
    }
    int rc = SQLITE_OK;
    Db db = openDb(path, SQLITE_OPEN_READONLY, rc);
    detail::Statement st(db.get(), "SELECT count(*) FROM " + detail::quoteIdentifier(table));
    // On success rc ends as SQLITE_ROW, not SQLITE_OK; a failed open keeps its own code and skips
    // the step.
    if (rc == SQLITE_OK) rc = st.ok() ? sqlite3_step(st.get()) : st.prepareCode();
    if (rc != SQLITE_ROW) {
        r.message =
            "cannot count the rows of '" + table + "' in '" + path + "': " + words(db.get(), rc);
        return r;
    }
    r.ok = true;
    // Read from the row that the step above left current.
    r.rows = sqlite3_column_int64(st.get(), 0);
    return r;
}

}  // namespace db
