// Putting the year copy in place: what is refused before anything is deleted, other
// programs on the earlier copy, leftovers of a killed copy, and a failure at each step on
// disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "db_fixture.h"
#include "faulty_file_system.h"
#include "platform/db/dao_engine.h"
#include "platform/fs/file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using db::CopyOutcome;
using dbtest::filesIn;

namespace {

// Tests how db::snapshotCopy puts a copy of the source database at DATA/BKUP/ZNpdf.mdb and how
// db::databaseInUse judges whether that earlier copy is busy. Each test starts from the fixture: a
// source with 300 numbered rows and an earlier copy holding one row in table old, whose bytes are
// kept for comparison. Sources that must not be copied, a busy or unreadable lock file and a
// program still in a transaction must all leave the earlier copy byte for byte as it was. A
// FaultyFileSystem then fails or kills each disk operation in turn.
const std::string kRows = dbtest::numberedRows(300);

class Replace : public ::testing::Test {
  public:
    testing_support::TempDir dir;
    fs::path data = dir / "DATA";
    fs::path bkup = dir / "DATA" / "BKUP";
    std::string source = (data / "ZNpdf.mdb").string();
    std::string target = (bkup / "ZNpdf.mdb").string();
    std::string earlier;  // the earlier copy's bytes
    void SetUp() override {
        fs::create_directories(bkup);
        dbtest::execSql(source, kRows);
        dbtest::execSql(target, "CREATE TABLE old(x); INSERT INTO old VALUES ('earlier');");
        earlier = testing_support::readFile(target);
    }
    // Compares raw bytes, so any write to the earlier copy counts as a change, even one that would
    // leave its rows the same.
    bool targetIsEarlier() { return testing_support::readFile(target) == earlier; }
    // Asks for a sound file and the 300 rows of kRows, so a half-written or truncated copy fails
    // even if it opens.
    bool targetIsNew() {
        return dbtest::column(target, "PRAGMA integrity_check") == std::vector<std::string>{"ok"} &&
               dbtest::scalar(target, "SELECT count(*) FROM t") == 300;
    }
};

struct SourceCase {
    const char* name;
    // Each case builds its own source when it runs, so cases that add files to BKUP must have them
    // removed before the next case.
    std::function<std::string(Replace&)> make;  // returns the source path
    CopyOutcome outcome;
};

TEST_F(Replace, refusesASourceThatMustNotBeCopiedBeforeDeletingAnything) {
    const SourceCase cases[] = {
        {"missing", [](Replace& t) { return (t.data / "none.mdb").string(); },
         CopyOutcome::SourceMissing},
        {"a folder", [](Replace& t) { return t.data.string(); }, CopyOutcome::SourceNotRegular},
        {"a FIFO (must not hang)",
         [](Replace& t) {
             // The test needs a FIFO because opening one for reading blocks until a writer
             // appears; the copy must see it is not a regular file without opening it.
             const std::string p = (t.data / "fifo.mdb").string();
             ::mkfifo(p.c_str(), 0600);
             return p;
         },
         CopyOutcome::SourceNotRegular},
        {"empty",
         [](Replace& t) {
             testing_support::writeFile(t.data / "empty.mdb", "");
             return (t.data / "empty.mdb").string();
         },
         CopyOutcome::SourceNotDatabase},
        {"an Access file",
         [](Replace& t) {
             // A header starting with the Jet signature and padded with zeros: it is not empty, so
             // the copy must reject it by its content and not by its size.
             testing_support::writeFile(
                 t.data / "jet.mdb",
                 std::string("\0\1\0\0Standard Jet DB\0", 19) + std::string(4000, '\0'));
             return (t.data / "jet.mdb").string();
         },
         CopyOutcome::SourceIsAccess},
        {"an Access 2007 file",
         [](Replace& t) {
             testing_support::writeFile(
                 t.data / "ace.accdb",
                 std::string("\0\1\0\0Standard ACE DB\0", 19) + std::string(4000, '\0'));
             return (t.data / "ace.accdb").string();
         },
         CopyOutcome::SourceIsAccess},
        {"the copy itself", [](Replace& t) { return t.target; }, CopyOutcome::SourceInTargetFolder},
        {"the copy by another spelling",
         [](Replace& t) { return (t.bkup / ".." / "BKUP" / "." / "ZNpdf.mdb").string(); },
         CopyOutcome::SourceInTargetFolder},
        {"a hard link of the copy",
         [](Replace& t) {
             // The link lives outside BKUP, yet it shares the target's file, so the refusal has to
             // compare the files themselves and not only their folders.
             fs::create_hard_link(t.target, t.dir / "linked.mdb");
             return (t.dir / "linked.mdb").string();
         },
         CopyOutcome::SourceInTargetFolder},
        {"another database in the copy's folder",
         [](Replace& t) {
             fs::copy_file(t.source, t.bkup / "other.mdb");
             return (t.bkup / "other.mdb").string();
         },
         CopyOutcome::SourceInTargetFolder},
        {"a link into the copy's folder",
         [](Replace& t) {
             fs::copy_file(t.source, t.bkup / "real.mdb");
             fs::create_symlink(t.bkup / "real.mdb", t.data / "link.mdb");
             return (t.data / "link.mdb").string();
         },
         CopyOutcome::SourceInTargetFolder},
    };
    // The names in BKUP before any case; after each case the set must be the same, which proves
    // that nothing was deleted or left behind by a refused copy.
    const auto before = filesIn(bkup);
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = c.make(*this);
        const db::CopyResult r = db::snapshotCopy(from, target);
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        // Each refusal message must name the file it refused by its own file name, e.g.
        // "linked.mdb" for the hard link case and not the copy's name.
        EXPECT_NE(r.message.find(fs::path(from).filename().string()), std::string::npos)
            << r.message;
        EXPECT_TRUE(targetIsEarlier());
        // Only two of the cases create these files. With an error_code, remove simply reports a
        // file that is not there instead of throwing, so the cleanup can run after every case.
        std::error_code ec;
        fs::remove(bkup / "other.mdb", ec);
        fs::remove(bkup / "real.mdb", ec);
        EXPECT_EQ(filesIn(bkup), before);
    }
}

TEST_F(Replace, anEarlierCopyThatAnotherProgramUsesIsLeftAloneAndThatProgramLosesNothing) {
    struct Case {
        const char* name;
        const char* sql;  // what the other program does on the earlier copy, then waits
    };
    const Case cases[] = {
        {"a write transaction", "BEGIN IMMEDIATE; INSERT INTO old VALUES ('theirs');"},
        {"a write transaction that outgrew its cache",
         "PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM n WHERE i < 2000) INSERT INTO old SELECT printf('%0500d', i) FROM n;"},
        {"a read transaction", "BEGIN; SELECT count(*) FROM old;"},
        {"open in WAL mode", "PRAGMA journal_mode=WAL; SELECT count(*) FROM old;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Going by the Case comment, the child program opens the earlier copy, runs the
            // statement and then waits while this block runs, so the copy is tried while the other
            // program still holds its transaction or WAL.
            dbtest::Child other([&] {
                sqlite3* db = nullptr;
                sqlite3_open(target.c_str(), &db);
                sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr);
            });
            const db::CopyResult r = db::snapshotCopy(source, target);
            EXPECT_EQ(r.outcome, CopyOutcome::TargetInUse) << r.message;
            EXPECT_NE(r.message.find(target), std::string::npos) << r.message;
            // The two calls must agree: the copy refuses because databaseInUse reports InUse, not
            // for some other reason.
            EXPECT_EQ(db::databaseInUse(target).state, db::Usage::State::InUse);
        }
        // The other program's file is as it left it (a killed writer's journal rolls back).
        EXPECT_EQ(dbtest::column(target, "SELECT x FROM old"), std::vector<std::string>{"earlier"});
        // Once the other program is gone the same copy must succeed. That shows the refusal came
        // from that program's use alone and left nothing behind that blocks the next copy.
        EXPECT_TRUE(db::snapshotCopy(source, target).ok());
        EXPECT_TRUE(targetIsNew());
        fs::remove(target);
        // The successful copy replaced the earlier one, so the fixture's earlier copy is rebuilt
        // for the next case.
        dbtest::execSql(target, "CREATE TABLE old(x); INSERT INTO old VALUES ('earlier');");
    }
}

TEST_F(Replace, aCrashedProgramsJournalsAndStaleLockFileGoWithTheEarlierCopy) {
    // A program killed in the middle of a big transaction leaves a hot journal.
    {
        // A cache of one page makes the 2000 rows of 500-digit text spill into the database file
        // before the commit, so a killed child leaves a journal that is needed to roll back.
        dbtest::Child crashing([&] {
            sqlite3* db = nullptr;
            sqlite3_open(target.c_str(), &db);
            sqlite3_exec(
                db,
                "PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO old SELECT printf('%0500d',"
                " i) FROM n;",
                nullptr, nullptr, nullptr);
        });
    }
    // Without a journal on disk the test would prove nothing about removing one, so it stops here.
    ASSERT_TRUE(fs::exists(target + "-journal"));
    testing_support::writeFile(target + "-wal", "stale");
    testing_support::writeFile(target + "-shm", "stale");
    // The WAL and shared-memory files hold junk and the lock file is empty and unheld, so none of
    // them may make the copy believe the database is in use.
    testing_support::writeFile(bkup / "ZNpdf.ldb", "");  // a lock file nobody holds
    const db::CopyResult r = db::snapshotCopy(source, target);
    ASSERT_TRUE(r.ok()) << r.message;
    // After the copy, only the database itself is left in BKUP; the journal, WAL, shm and stale
    // lock file went with the earlier copy.
    EXPECT_EQ(filesIn(bkup), std::set<std::string>{"ZNpdf.mdb"});
    EXPECT_TRUE(targetIsNew());
}

TEST_F(Replace, aLiveOrUnreadableLockFileStopsTheCopyWithItsOwnAnswer) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        CopyOutcome outcome;
        db::Usage::State usage;
    };
    const Case cases[] = {
        {"held by a live program",
         [](const fs::path&) {},  // made below by opening the earlier copy through the engine
         CopyOutcome::TargetInUse, db::Usage::State::InUse},
        {"a FIFO (must not hang)", [](const fs::path& l) { ::mkfifo(l.c_str(), 0600); },
         CopyOutcome::TargetUnknown, db::Usage::State::CannotTell},
        {"a folder", [](const fs::path& l) { fs::create_directory(l); }, CopyOutcome::TargetUnknown,
         db::Usage::State::CannotTell},
        {"a link", [](const fs::path& l) { fs::create_symlink("/dev/null", l); },
         CopyOutcome::TargetUnknown, db::Usage::State::CannotTell},
    };
    // The lock file sits next to the copy under the same name with .ldb in place of .mdb (see
    // lockFilePath below).
    const fs::path ldb = bkup / "ZNpdf.ldb";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::DBEngine engine;
        std::shared_ptr<db::Database> open;
        // Only the InUse case opens the earlier copy through the engine; going by the case
        // comment, that open is what makes the lock file live.
        if (c.outcome == CopyOutcome::TargetInUse) open = engine.workspace(0).openDatabase(target);
        c.make(ldb);
        const db::Usage usage = db::databaseInUse(target);
        EXPECT_EQ(usage.state, c.usage);
        // Both answers must name the lock file, so the user can see which file stopped the copy
        // and not only the database.
        EXPECT_NE(usage.message.find("ZNpdf.ldb"), std::string::npos) << usage.message;
        const db::CopyResult r = db::snapshotCopy(source, target);
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        EXPECT_NE(r.message.find("ZNpdf.ldb"), std::string::npos) << r.message;
        EXPECT_TRUE(targetIsEarlier());
        // The database is released and the lock file removed, so the next case starts with no live
        // lock and no lock file.
        open.reset();
        engine.releaseAll();
        std::error_code ec;
        fs::remove(ldb, ec);
    }
}

TEST_F(Replace, anUnreadableLockFileIsNotInUseButCannotTellWithTheSystemsReason) {
    // A user with uid 0 can open a file whose mode is none, so the unreadable case cannot be made
    // and the test is skipped.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file: this case needs a user";
    const fs::path ldb = bkup / "ZNpdf.ldb";
    testing_support::writeFile(ldb, "");
    fs::permissions(ldb, fs::perms::none);
    const db::Usage usage = db::databaseInUse(target);
    EXPECT_EQ(usage.state, db::Usage::State::CannotTell);
    // The message carries the system's text for EACCES, so the cause reaches the user.
    EXPECT_NE(usage.message.find("Permission denied"), std::string::npos) << usage.message;
    EXPECT_EQ(db::snapshotCopy(source, target).outcome, CopyOutcome::TargetUnknown);
}

TEST_F(Replace, aDatabaseIsFreeWithoutALiveLockFileOrAnotherProgramsTransaction) {
    // A database that does not exist has nobody using it and is reported free.
    EXPECT_TRUE(db::databaseInUse((bkup / "none.mdb").string()).free());
    testing_support::writeFile(bkup / "ZNpdf.ldb", "");  // stale: nobody holds it
    EXPECT_TRUE(db::databaseInUse(target).free());
    // A child with the copy open but outside any transaction, using a rollback journal, holds no
    // lock, so the copy still counts as free.
    dbtest::Child idle([&] {
        sqlite3* db = nullptr;  // open, but in no transaction (rollback journal)
        sqlite3_open(target.c_str(), &db);
        sqlite3_exec(db, "SELECT count(*) FROM old", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(db::databaseInUse(target).free());
    EXPECT_EQ(db::lockFilePath(target), (bkup / "ZNpdf.ldb").string());
    // Without an extension ".ldb" is added: "/x/data" gives "/x/data.ldb", while "ZNpdf.mdb" gives
    // "ZNpdf.ldb".
    EXPECT_EQ(db::lockFilePath("/x/data"), "/x/data.ldb");
}

TEST_F(Replace, removesOnlyItsOwnLeftoversOfAKilledCopy) {
    // Names the copy counts as its own: a dot, the target name, ".copy-", six letters or digits,
    // and optionally a -journal or -wal suffix.
    const std::set<std::string> leftovers = {
        ".ZNpdf.mdb.copy-AbC123", ".ZNpdf.mdb.copy-AbC123-journal", ".ZNpdf.mdb.copy-x9Y8z7-wal"};
    // Each of these differs in one point: a four-letter or seven-character tag, another base name,
    // no leading dot, or ".compact-" in place of ".copy-". All must stay.
    const std::set<std::string> others = {".ZNpdf.mdb.copy-keep", ".ZNpdf.mdb.copy-AbC123x",
                                          ".ZNpdfLog.mdb.copy-AbC123", "ZNpdf.mdb.copy-AbC123",
                                          ".ZNpdf.mdb.compact-AbC123"};
    for (const auto& n : leftovers) testing_support::writeFile(bkup / n, "half a copy");
    for (const auto& n : others) testing_support::writeFile(bkup / n, "not ours");
    // A folder whose name fits the pattern is not removed either, since only the files are
    // leftovers.
    fs::create_directory(bkup / ".ZNpdf.mdb.copy-Folder");
    ASSERT_TRUE(db::snapshotCopy(source, target).ok());
    std::set<std::string> expected = others;
    expected.insert({"ZNpdf.mdb", ".ZNpdf.mdb.copy-Folder"});
    EXPECT_EQ(filesIn(bkup), expected);
}

// Every change on disk can fail; after each failure the name holds the earlier copy or the
// new one, whole, and the source is untouched.
TEST_F(Replace, aFailureAtAnyStepOnDiskLeavesTheEarlierCopyOrTheNewOneWhole) {
    const std::string sourceBytes = testing_support::readFile(source);
    const auto prepare = [&] {
        testing_support::writeFile(target, earlier);
        testing_support::writeFile(target + "-journal", "");  // a cold journal to remove
        testing_support::writeFile(bkup / ".ZNpdf.mdb.copy-Left01", "a leftover");
    };
    prepare();
    // A first run that fails nothing counts the disk operations, so the loop below can fail each
    // one by number.
    fsys::FaultyFileSystem counting;
    ASSERT_TRUE(db::snapshotCopy(source, target, {.fs = &counting}).ok());
    // Remove the leftover, create; create and close the snapshot of the source's bytes;
    // remove it once used; sync, close, remove the journal, rename, sync the folder.
    const int total = counting.total();
    ASSERT_EQ(total, 10);
    // false makes operation n fail with ENOSPC and lets the copy go on; true also stops the copy
    // there, like a killed process.
    for (bool crash : {false, true}) {
        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE((crash ? "killed at operation " : "failure of operation ") +
                         std::to_string(n));
            prepare();
            fsys::FaultyFileSystem faulty;
            faulty.failAnyAt(n, ENOSPC, crash);
            const db::CopyResult r = db::snapshotCopy(source, target, {.fs = &faulty});
            EXPECT_TRUE(faulty.tripped());
            if (r.ok()) {
                // A copy that reports success must have put the whole new copy in place despite
                // the failure.
                EXPECT_TRUE(targetIsNew());
            } else {
                EXPECT_EQ(r.outcome, CopyOutcome::NoSpace);
                EXPECT_NE(r.message.find("No space left"), std::string::npos) << r.message;
                // Even a failure after the rename can leave either whole copy under the name, but
                // never a mix or a truncated file.
                EXPECT_TRUE(targetIsEarlier() || targetIsNew());
            }
            EXPECT_EQ(testing_support::readFile(source), sourceBytes);
            // Only a leftover, or the used snapshot, that could not be removed lets the copy
            // go on (the next copy removes it).
            EXPECT_EQ(r.ok(), (n == 1 || n == 5) && !crash);
            // A clean copy after each failure must succeed and leave only ZNpdf.mdb, so whatever
            // the failed run left behind is removed by the next one.
            ASSERT_TRUE(db::snapshotCopy(source, target).ok());
            EXPECT_TRUE(targetIsNew());
            EXPECT_EQ(filesIn(bkup), std::set<std::string>{"ZNpdf.mdb"});
        }
    }
}

}  // namespace
