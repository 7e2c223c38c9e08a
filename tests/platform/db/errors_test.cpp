// Error numbers, the Errors list, and another program's write lock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "db_fixture.h"
#include "platform/db/dao_engine.h"
#include "temp_dir.h"

namespace {

// A zero number with an empty description means the call threw no DaoException.
struct Raised {
    long number = 0;
    std::string description;
};

// Runs f and turns a DaoException into its number and description. Any other exception passes
// through, and a call that completes gives back the zeroed Raised.
Raised raised(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::DaoException& e) {
        return {e.number(), e.description()};
    }
    return {};
}

// Each test gets a fresh temporary folder and its own engine. ZNpdf.mdb exists only once makeTable
// has run, and its lock file is expected beside it as ZNpdf.ldb.
class Errors : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string file = (dir / "ZNpdf.mdb").string();
    db::DBEngine engine;
    // Two rows, 'a' then 'b', under the index t.KEY1, which the tests select as KEY1 through
    // setIndex.
    void makeTable() {
        dbtest::execSql(file,
                        "CREATE TABLE t(k TEXT); CREATE INDEX \"t.KEY1\" ON t(k);"
                        "INSERT INTO t VALUES ('a'), ('b');");
    }
};

struct OpenCase {
    const char* name;
    std::function<std::string(const testing_support::TempDir&)> prepare;  // returns the path
    long number;
};

TEST_F(Errors, openingAPathThatIsNoUsableDatabaseRaisesItsNumber) {
    const OpenCase cases[] = {
        {"missing file", [](const auto& d) { return (d / "none.mdb").string(); },
         db::kErrFileNotFound},
        {"missing folder", [](const auto& d) { return (d / "nodir" / "x.mdb").string(); },
         db::kErrInvalidPath},
        {"a folder", [](const auto& d) { return d.str(); }, db::kErrInvalidPath},
        {"empty path", [](const auto&) { return std::string(); }, db::kErrFileNotFound},
        {"not a database",
         [](const auto& d) {
             // Text that exists and can be read but has no SQLite header is expected as
             // kErrNotADatabase, not as file-not-found.
             testing_support::writeFile(d / "text.mdb", std::string(4096, 'x'));
             return (d / "text.mdb").string();
         },
         db::kErrNotADatabase},
        {"Jet header",
         [](const auto& d) {
             testing_support::writeFile(
                 d / "jet.mdb",
                 std::string("\0\1\0\0Standard Jet DB\0", 19) + std::string(4000, '\0'));
             return (d / "jet.mdb").string();
         },
         db::kErrNotADatabase},
    };
    // One engine serves every case, so the list's last entry is compared with what this case
    // raised.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare(dir);
        const Raised r = raised([&] { engine.workspace(0).openDatabase(path); });
        EXPECT_EQ(r.number, c.number) << r.description;
        ASSERT_FALSE(engine.errors().empty());
        EXPECT_EQ(engine.errors().back().number, c.number);
        EXPECT_EQ(engine.errors().back().description, r.description);
    }
    // A failed open leaves nothing behind: no new database, no lock file.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.ldb"));
    EXPECT_FALSE(std::filesystem::exists(dir / "text.ldb"));
}

TEST_F(Errors, aLockFileThatCannotBeMadeRaises3050AndLeavesTheDatabaseClosed) {
    makeTable();
    std::filesystem::create_directory(dir / "ZNpdf.ldb");  // something in the lock file's way
    EXPECT_EQ(raised([&] { engine.workspace(0).openDatabase(file); }).number,
              db::kErrCouldNotLockFile);
    // Once the obstacle is gone, the same engine opens the file and commits its deletion at close,
    // going from 2 rows to 1. The failed open left nothing half-open.
    std::filesystem::remove(dir / "ZNpdf.ldb");
    auto d = engine.workspace(0).openDatabase(file);
    d->openRecordset("t", 1, 0)->deleteRow();
    d->close();
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 1);
}

TEST_F(Errors, theListKeepsTheLastFailureUntilTheNextOneAndNamesTheTable) {
    makeTable();
    auto d = engine.workspace(0).openDatabase(file);
    // A name holding a double quote and SQL text must come back as a missing table, with the name
    // verbatim in the description. The count of 2 at the end shows the text never ran.
    const Raised r = raised([&] { d->openRecordset("領収書\"; DROP TABLE t; --", 1, 0); });
    EXPECT_EQ(r.number, db::kErrTableNotFound);
    EXPECT_NE(r.description.find("領収書\"; DROP TABLE t; --"), std::string::npos);
    const auto before = engine.errors();
    auto rs = d->openRecordset("T", 1, 0);  // table names ignore ASCII case; success keeps the list
    EXPECT_EQ(rs->name(), "t");
    ASSERT_EQ(engine.errors().size(), before.size());
    EXPECT_EQ(engine.errors().back().number, db::kErrTableNotFound);
    // From the last row, the first moveNext leaves the rows and the second has no current record
    // to move from.
    rs->moveLast();
    EXPECT_EQ(raised([&] {
                  rs->moveNext();
                  rs->moveNext();
              }).number,
              db::kErrNoCurrentRecord);
    // The new failure replaces the list instead of adding to it, leaving one entry from the
    // recordset.
    ASSERT_EQ(engine.errors().size(), 1u);
    EXPECT_EQ(engine.errors().front().source, "DAO.Recordset");
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 2);
}

TEST_F(Errors, anotherProgramsWriteLockRaises3260AtOnceAndTheRetrySucceeds) {
    makeTable();
    auto rs = engine.workspace(0).openDatabase(file)->openRecordset("t", 1, 0);
    rs->setIndex("KEY1");
    {
        // BEGIN IMMEDIATE takes the write lock and is never committed, so the lock lasts until
        // this block ends and the child is killed.
        dbtest::Child holder([&] {
            sqlite3* other = nullptr;
            sqlite3_open(file.c_str(), &other);
            sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('c');", nullptr, nullptr,
                         nullptr);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(raised([&] { rs->deleteRow(); }).number, db::kErrLockedByUser);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Two entries: SQLite's busy error first, then the engine's number on top of it.
        ASSERT_EQ(engine.errors().size(), 2u);
        EXPECT_EQ(engine.errors().front().source, "SQLite");
        // Extended result codes keep the primary code in the low byte, so the mask compares with
        // SQLITE_BUSY whatever the extension.
        EXPECT_EQ(engine.errors().front().number & 0xff, SQLITE_BUSY);
        EXPECT_EQ(engine.errors().back().number, db::kErrLockedByUser);
        // The row is still current and intact: the caller's retry finds it.
        EXPECT_EQ(rs->field(0)->value(), db::Value("a"));
    }  // the holder dies; its lock and its transaction go with it
    // The holder's 'c' was never committed, so deleting 'a' and moving on leaves only 'b'.
    rs->deleteRow();
    rs->moveNext();
    EXPECT_EQ(rs->field(0)->value(), db::Value("b"));
    rs->close();
    EXPECT_EQ(dbtest::column(file, "SELECT k FROM t"), std::vector<std::string>{"b"});
}

TEST_F(Errors, deletionsAreBatchedButDurableWhenTheDatabaseCloses) {
    makeTable();
    auto d = engine.workspace(0).openDatabase(file);
    auto rs = d->openRecordset("t", 1, 0);
    rs->deleteRow();
    // Idling with kIdleFreeLocks does not commit the batch, as the count of 2 read through a
    // separate connection shows.
    engine.idle(db::kIdleFreeLocks);
    // Still in the open batch: another program sees the last committed state.
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 2);
    d->close();
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(dbtest::column(file, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(Errors, aCloseThatAReaderKeepsFromCommittingRaises3186AndCanBeRetried) {
    makeTable();
    auto d = engine.workspace(0).openDatabase(file);
    {
        // Forked while this process holds no SQLite lock, so the child's locks are real.
        dbtest::Child reader([&] {
            sqlite3* other = nullptr;
            sqlite3_open(file.c_str(), &other);
            // The child stays in an open read transaction, holding its shared lock until it is
            // killed.
            sqlite3_exec(other, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
        });
        d->openRecordset("t", 1, 0)->deleteRow();  // a write batch may begin beside a reader
        // The commit at close cannot get past the reader. The database stays open with its batch,
        // so the later close commits the same deletion.
        EXPECT_EQ(raised([&] { d->close(); }).number, db::kErrCouldNotSaveLocked);
        ASSERT_FALSE(engine.errors().empty());
        EXPECT_EQ(engine.errors().front().number & 0xff, SQLITE_BUSY);
    }
    d->close();  // the reader is gone: the same deletion is committed now
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 1);
}

TEST_F(Errors, releaseAllMakesPendingDeletionsDurableAndClosesEverything) {
    makeTable();
    auto rs = engine.workspace(0).openDatabase(file)->openRecordset("t", 1, 0);
    rs->deleteRow();
    // releaseAll commits the pending deletion, closes the recordset so later use raises
    // kErrObjectClosed, and removes the lock file.
    engine.releaseAll();
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(raised([&] { rs->moveNext(); }).number, db::kErrObjectClosed);
    EXPECT_FALSE(std::filesystem::exists(dir / "ZNpdf.ldb"));
}

TEST_F(Errors, aCrashLosesOnlyTheUncommittedBatchAndLeavesASoundFile) {
    makeTable();
    // Keys k00001 to k05000 beside 'a' and 'b': 5002 rows in all.
    dbtest::execSql(
        file,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO t SELECT printf('k%05d', i) FROM n;");
    {
        dbtest::Child crashing([&] {
            // Never destroyed: the process dies with the batch open.
            auto* inChild = new db::DBEngine();
            // Allocated with new and never freed, so nothing closes or commits when body returns
            // before the ready byte. Only the SIGKILL ends them.
            auto& rs = *new std::shared_ptr<db::Recordset>(
                inChild->workspace(0).openDatabase(file)->openRecordset("t", 1, 0));
            rs->setIndex("KEY1");
            for (int i = 0; i < 3000; ++i) {
                rs->deleteRow();
                rs->moveNext();
            }
        });
    }  // SIGKILL in the middle of the batch
    EXPECT_TRUE(std::filesystem::exists(dir / "ZNpdf.mdb-journal"));  // the hot journal stays
    // column() opens read-write, so the hot journal is rolled back first. The count of 5002 shows
    // none of the 3000 deletions survived.
    EXPECT_EQ(dbtest::column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(dbtest::scalar(file, "SELECT count(*) FROM t"), 5002);
}

}  // namespace
