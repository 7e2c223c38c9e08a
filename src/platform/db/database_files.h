#pragma once
// Whole database files: whether one is in use, the year copy (a consistent snapshot that
// can leave out rows a later walk would delete), compacting and checking a copy, and a
// table's row count.
//
// These calls report, they never decide: each returns a typed result whose message names
// the file and gives the system's reason. Changes on disk that the caller must be able to
// fail in tests (creating the temporary file, its final sync, renames, removals, folder
// syncs) go through an fsys::FileSystem (the real one unless another is given); SQLite
// itself writes the temporary file's contents. Nothing is ever written beside a source.
// Standard library, POSIX and SQLite only. Single-threaded use per call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fsys {
class FileSystem;
}

namespace db {

// ---- Is this database in use? ---------------------------------------------------------

enum class LockFileState {
    Absent,      // no lock file
    Live,        // a lock file whose OS lock a live process holds: the database is in use
    Stale,       // a lock file nobody holds (left by a crash): not in use
    Unreadable,  // a lock file that cannot be opened or is no regular file: cannot tell
};

// Tells whether the lock file at `ldbPath` shows a database in use. Never blocks (a FIFO
// or device there is Unreadable), never follows a symbolic link. `reason`, when given,
// receives the file and the system's reason for Unreadable.
[[nodiscard]] LockFileState lockFileState(const std::string& ldbPath,
                                          std::string* reason = nullptr);

// The lock file's path for a database file, the way opening a database names it: the
// extension replaced by ".ldb" (ZNpdf.mdb → ZNpdf.ldb; a name without one gets ".ldb").
[[nodiscard]] std::string lockFilePath(const std::string& databasePath);

struct [[nodiscard]] Usage {
    enum class State {
        Free,        // nobody uses it (or it does not exist)
        InUse,       // a live lock file, or another program holds a SQLite lock on it
        CannotTell,  // the lock file or the database cannot be read: see message
    };
    State state = State::Free;
    std::string message;  // for InUse and CannotTell: the file and what holds it / the reason
    bool free() const { return state == State::Free; }
};

// The one rule for "is this database in use?": its lock file (lockFilePath) is live, or,
// when no live lock file exists, another program holds one of SQLite's locks on the file
// (a plain SQLite program in a transaction, or any open connection in WAL mode). Call it
// only while this process does not have the database open through SQLite otherwise than
// through this engine (whose lock file answers first): looking at the file's locks opens
// and closes it.
[[nodiscard]] Usage databaseInUse(const std::string& databasePath);

// ---- The year copy --------------------------------------------------------------------

// A walked table whose copy may leave out rows. The walk visits, in the order of `index`
// (whose first key column is `walkColumn`), every row whose key lies above a start key
// whose first part is `walkAbove`, and deletes a visited row unless from <= date <= to,
// where date is `dateColumn` read as text with trailing blanks (U+0020) removed (NULL
// reads as ""), compared as text. The copy leaves a row out only when that walk certainly
// reaches and deletes it; it may keep more, never less. It keeps the whole table when the
// index is missing, does not begin with `walkColumn` ascending in BINARY order, when
// `walkColumn` does not have text affinity, when `dateColumn` is missing or is read as a
// date, or when from or to is not printable ASCII. A row stays unless its walkColumn is
// text above walkAbove and its dateColumn is text or NULL that fails the test.
//
// The walk reads a row's fields by position, whatever the file names them: when
// `datePosition` is set (1 = the first column), the date is the table's column at that
// position and `dateColumn` only says what it is normally called. A table with fewer
// columns is kept whole.
struct RowFilter {
    std::string table, index, walkColumn, walkAbove, dateColumn, from, to;
    int datePosition = 0;
};

enum class CopyOutcome {
    Done,
    SourceMissing,         // the source does not exist (or its folder does not)
    SourceNotDatabase,     // not a SQLite database (or damaged)
    SourceIsAccess,        // an Access/Jet file: the product's converted database is needed
    SourceNotRegular,      // a folder, FIFO, device or socket
    SourceInTargetFolder,  // the same file as the target, or in the target's folder
    SourceInUse,           // another program keeps writing the source past the wait
    SourceHotJournal,      // a program ended in the middle of writing the source: its journal
    TargetInUse,           // the earlier copy is in use (lock file or SQLite lock)
    TargetUnknown,         // whether the earlier copy is in use cannot be told
    NoSpace,               // the disk or quota is full
    NoPermission,          // refused by the system (rights, read-only file system)
    IoError,               // any other failure
};

// Rows of one table: in the source's snapshot, and in the copy.
struct TableCopied {
    std::string name;
    std::uint64_t inSource = 0, copied = 0;
};

struct [[nodiscard]] CopyResult {
    CopyOutcome outcome = CopyOutcome::IoError;
    std::string message;              // names the file and the system's reason; empty when Done
    std::uint64_t rowsLeftOut = 0;    // rows the filters left out, in all tables
    std::vector<TableCopied> tables;  // per table (empty when copied page by page)
    double waitedSeconds = 0;         // SourceInUse: how long it waited
    bool ok() const { return outcome == CopyOutcome::Done; }
};

// What a copy is doing. Rows: the rows go in; Indexes: the indexes are built after them;
// Syncing: the finished file is written out to the disk and put in place.
enum class CopyStage { Rows, Indexes, Syncing };

// Progress of a copy, in bytes of the source: done grows with the rows copied, in
// proportion of the source file's size, and reaches total when the rows are in. While the
// indexes are built, indexesBuilt of indexes are done (it reaches indexes before Syncing).
struct CopyProgress {
    std::uint64_t done = 0, total = 0;
    CopyStage stage = CopyStage::Rows;
    int indexesBuilt = 0, indexes = 0;
};

class SourceSnapshots;

struct CopyOptions {
    std::vector<RowFilter> filters;  // tables not named are copied whole
    // When set and holding the source: the copy is made from that snapshot of its bytes
    // instead of one taken for this copy alone.
    const SourceSnapshots* snapshots = nullptr;
    // How long to retry while another program keeps the source locked.
    int busyWaitMs = 5000;
    fsys::FileSystem* fs = nullptr;  // the real file system when null
    // Called on the calling thread between steps (about every 20,000 rows), every few
    // thousand SQLite steps of a long statement, at each new stage and index, and at least
    // every 100 ms while the file is synced, so the caller's window can repaint; it must not
    // use this copy's files.
    std::function<void(const CopyProgress&)> progress;
};

// Makes `target` a copy of the database `source` as one consistent snapshot (one read
// transaction on the source; another program may go on writing it). The copy holds every
// table, index, view and trigger and the source's page size, text encoding, user version,
// application id and auto-vacuum setting; rows are written first and indexes built after;
// it is in rollback-journal mode, without free pages.
//
// In this order, and nothing is deleted before step 3:
//  1. Refuses a source that is missing, not a regular file (checked without blocking), not
//     a SQLite database (an Access/Jet file is named as such), the same file as the
//     target (by identity) or in the target's folder.
//  2. Removes this target's temporaries left by a killed copy (".<name>.copy-XXXXXX" and
//     their journals; no other names), and writes the copy under a new such name.
//  3. Takes the earlier copy at `target`, if any, exclusively without waiting: refused →
//     TargetInUse (its lock file live, or another program in a transaction on it), cannot
//     tell → TargetUnknown. Then removes its "-journal", "-wal" and "-shm" (a crash's stale
//     journal must never meet the new copy) and its stale lock file, syncs the copy, renames
//     it over the target and syncs the folder.
// On any failure the target is as it was (the earlier copy, or nothing), the temporary is
// removed, and the outcome names the file and the system's reason.
CopyResult snapshotCopy(const std::string& source, const std::string& target,
                        const CopyOptions& options = {});

// Snapshots of several working databases taken at one moment: the shared locks of all of
// them are held together while each one's bytes are copied into a private file in
// `folder`, then all are let go. No commit to any of them lies between the snapshots; a
// program that writes two of them in two transactions can still be caught between those.
// Sources in WAL mode (read directly, they never keep a writer waiting), and what is no
// SQLite database, are left out: their copy reports them itself. The private files are
// removed when this goes.
class SourceSnapshots {
  public:
    SourceSnapshots() = default;
    ~SourceSnapshots();
    SourceSnapshots(const SourceSnapshots&) = delete;
    SourceSnapshots& operator=(const SourceSnapshots&) = delete;

    // Done, or the refusal of the first source that could not be taken (as snapshotCopy
    // would report it); waits for commits in progress within `busyWaitMs` in all.
    [[nodiscard]] CopyResult take(const std::vector<std::string>& sources,
                                  const std::string& folder, int busyWaitMs = 5000,
                                  fsys::FileSystem* fs = nullptr);
    // The private file holding `source`'s bytes; empty when it is not held.
    std::string fileOf(const std::string& source) const;

  private:
    fsys::FileSystem* fs_ = nullptr;
    std::vector<std::pair<std::string, std::string>> files_;  // source, private file
};

// ---- Compacting and checking a copy (the second stage) --------------------------------

enum class FileOutcome {
    Done,
    Missing,
    NotDatabase,
    IsAccess,
    NotRegular,
    InUse,    // live lock file, or another program holds the file
    Damaged,  // the integrity check found faults (see details)
    NoSpace,
    NoPermission,
    IoError,
};

// Progress of compacting or checking a file, reported from the thread that does the work
// (at most every 50 ms, and at each change of stage) so that another thread can show it;
// the callback must not use the file.
//   Writing:  done of total bytes: the new file's size of the original's (the new file
//             may end smaller: it is then reported as total at the end of the stage);
//   Checking: the integrity check (total 0: how long it takes is not known beforehand);
//   Counting: done of total tables counted;
//   Syncing:  the new file written out to the disk and put in place (total 0).
struct WorkProgress {
    enum class Stage { Writing, Checking, Counting, Syncing };
    Stage stage = Stage::Checking;
    std::uint64_t done = 0, total = 0;
};
using WorkCallback = std::function<void(const WorkProgress&)>;

struct [[nodiscard]] CompactResult {
    FileOutcome outcome = FileOutcome::IoError;
    std::string message;
    std::uint64_t bytesBefore = 0, bytesAfter = 0;
    bool compacted = false;  // false: left as it was, it would not have gained
    bool ok() const { return outcome == FileOutcome::Done; }
};

// A file is compacted only when more than this share of its pages is free: a year copy
// made without the rows it leaves out has next to none, and rewriting it gains nothing.
inline constexpr double kCompactFreeShare = 0.04;

// Compacts the database at `path` in place when it would gain (see kCompactFreeShare):
// VACUUM INTO a temporary in the same folder, a proof that the result holds the same data
// (the same schema, and per table the same row count and digest of its rows), sync, rename
// over the original, sync of the folder. The file's integrity is the caller's to check
// beforehand (check() below): the proof is far cheaper than a second integrity check. The
// original is untouched on any failure (and while another program uses it: InUse). The
// result keeps the settings VACUUM keeps (page size, encoding, user version, application
// id, auto-vacuum) and is in rollback-journal mode.
CompactResult compact(const std::string& path, fsys::FileSystem* fs = nullptr,
                      const WorkCallback& progress = {});

struct TableReport {
    std::string name;
    std::int64_t rows = 0;
    bool hasColumn = false;   // the table has the named column
    std::string first, last;  // its lowest and highest non-empty value as text ("" if none)
};

struct [[nodiscard]] CheckReport {
    FileOutcome outcome = FileOutcome::IoError;  // Done, or why not
    std::string message;
    std::vector<std::string> integrity;  // "ok", or the check's findings (at most 20)
    std::vector<TableReport> tables;     // every table but SQLite's own, by name
    bool ok() const { return outcome == FileOutcome::Done; }
};

// Checks the database at `path` without writing it: present, a regular file, a SQLite
// database, PRAGMA integrity_check; then per table the row count and the first and last
// value of `column` (compared as text).
CheckReport check(const std::string& path, const std::string& column,
                  const WorkCallback& progress = {});

// Whether two databases hold the same data as compact() proves it: the same schema, and
// per table the same row count and digest of its rows. `differs` says where they part, or
// why they could not be read.
[[nodiscard]] bool sameData(const std::string& a, const std::string& b, std::string& differs);

// How often the costly whole-file steps have run in this process (for tests).
struct WorkCounts {
    std::atomic<int> integrityChecks{0}, rewrites{0}, proofs{0};
};
WorkCounts& workCounts();

// ---- Row count -------------------------------------------------------------------------

struct [[nodiscard]] RowCount {
    bool ok = false;
    std::int64_t rows = 0;
    std::string message;  // why not, when !ok
};

// The number of rows of `table` in the database at `path`, read in its own short read
// transaction (the last committed state), without a lock file. For "rows walked of N".
RowCount countRows(const std::string& path, const std::string& table);

// ---- What a walk would delete ------------------------------------------------------------

struct [[nodiscard]] WalkForecast {
    bool known = false;         // false: only the walk can tell (message says why)
    std::uint64_t rows = 0;     // rows of the table
    std::uint64_t reached = 0;  // rows the walk visits (or may: a key equal to walkAbove)
    std::uint64_t open = 0;     // rows the walk may delete
    std::string message;
};

// Tells, from one read of the table `f.table` in the database at `path`, whether the walk
// `f` describes (see RowFilter) could delete any row: `open` counts the rows it reaches, or
// may reach, whose date is not text or NULL lying in the period as the walk reads it. A year
// copy made with the same filter holds none when the source held only ordinary rows, and
// its walk can then be left out. Not known when the file, the table, its walk index or its
// date column is not as the copy's filter needs it (the same tests). Read-only, one read
// transaction, no lock file.
WalkForecast forecastWalk(const std::string& path, const RowFilter& f);

}  // namespace db
