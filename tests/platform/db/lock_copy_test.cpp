// The .ldb lock file and the consistent copy, both checked across processes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "db_fixture.h"
#include "platform/db/dao_engine.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using db::LockFileState;
using dbtest::filesIn;

namespace {

const std::string kRows = dbtest::numberedRows(2000);

class LockFile : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string file = (dir / "ZNpdfLog.mdb").string();
    std::string ldb = (dir / "ZNpdfLog.ldb").string();
    void SetUp() override { dbtest::execSql(file, kRows); }
};

TEST_F(LockFile, livesFromTheFirstOpenToTheLastCloseInTheProcess) {
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Absent);
    db::DBEngine engine;
    auto first = engine.workspace(0).openDatabase(file);
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Live);
    db::DBEngine second;  // another engine of the same process shares the lock file
    auto other = second.workspace(0).openDatabase((dir / "." / "ZNpdfLog.mdb").string());
    first->close();
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Live);
    other->close();
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Absent);
}

TEST_F(LockFile, isStaleAfterItsHolderWasKilledAndIsThenReused) {
    {
        dbtest::Child holder([&] {
            // Never released: the holder dies with the database open.
            new std::shared_ptr<db::Database>(
                (new db::DBEngine())->workspace(0).openDatabase(file));
        });
        EXPECT_EQ(db::lockFileState(ldb), LockFileState::Live);
        db::DBEngine engine;
        engine.workspace(0).openDatabase(file)->close();
        // Our last close must not remove a lock file another process still holds.
        EXPECT_EQ(db::lockFileState(ldb), LockFileState::Live);
    }
    EXPECT_TRUE(fs::exists(ldb));
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Stale);
    db::DBEngine engine;
    auto d = engine.workspace(0).openDatabase(file);
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Live);
    engine.releaseAll();
    EXPECT_EQ(db::lockFileState(ldb), LockFileState::Absent);
}

class Copy : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    fs::path data = dir / "DATA";
    fs::path bkup = dir / "DATA" / "BKUP";
    std::string source = (data / "ZNpdf.mdb").string();
    std::string target = (bkup / "ZNpdf.mdb").string();
    void SetUp() override {
        fs::create_directories(bkup);
        dbtest::execSql(source, kRows);
    }
};

TEST_F(Copy, holdsTheLastCommittedStateWhileAnotherProgramWrites) {
    dbtest::Child writer([&] {
        sqlite3* other = nullptr;
        sqlite3_open(source.c_str(), &other);
        sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM t WHERE k > 1000; UPDATE t SET v = 'x';",
                     nullptr, nullptr, nullptr);
    });
    const db::CopyResult r = db::snapshotCopy(source, target);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(dbtest::column(target, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t WHERE v <> 'x'"), 2000);
    EXPECT_EQ(filesIn(bkup), std::set<std::string>{"ZNpdf.mdb"});
}

TEST_F(Copy, writesNothingBesideTheSourceAndReplacesAnEarlierCopy) {
    testing_support::writeFile(target, "an earlier copy");
    const auto before = filesIn(data);
    const db::CopyResult r = db::snapshotCopy(source, target);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(filesIn(data), before);
    EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(dbtest::column(target, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(Copy, aSourceThatIsNoDatabaseIsRefusedAndTheEarlierCopyStays) {
    const std::string bytes = std::string("not a database\0\1\2", 17) + std::string(70000, 'z');
    testing_support::writeFile(data / "other.mdb", bytes);
    testing_support::writeFile(bkup / "other.mdb", "an earlier copy");
    const db::CopyResult r =
        db::snapshotCopy((data / "other.mdb").string(), (bkup / "other.mdb").string());
    EXPECT_EQ(r.outcome, db::CopyOutcome::SourceNotDatabase);
    EXPECT_NE(r.message.find("other.mdb"), std::string::npos) << r.message;
    EXPECT_EQ(testing_support::readFile(bkup / "other.mdb"), "an earlier copy");
}

TEST_F(Copy, takesCommittedRowsThatStillSitInTheWalFile) {
    dbtest::Child writer([&] {
        sqlite3* other = nullptr;
        sqlite3_open(source.c_str(), &other);
        sqlite3_exec(other,
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                     "DELETE FROM t WHERE k > 500;",
                     nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE(fs::exists(source + "-wal"));
    const db::CopyResult r = db::snapshotCopy(source, target);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t"), 500);
    EXPECT_EQ(dbtest::column(target, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(Copy, failsClearlyAndLeavesTheTargetAloneWhileTheSourceIsExclusivelyLocked) {
    testing_support::writeFile(target, "an earlier copy");
    dbtest::Child writer([&] {
        sqlite3* other = nullptr;
        sqlite3_open(source.c_str(), &other);
        sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM t;", nullptr, nullptr, nullptr);
    });
    const db::CopyResult r = db::snapshotCopy(source, target, {.busyWaitMs = 300});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.outcome, db::CopyOutcome::SourceInUse);
    EXPECT_NE(r.message.find("writing"), std::string::npos) << r.message;
    EXPECT_EQ(testing_support::readFile(target), "an earlier copy");
    EXPECT_EQ(filesIn(bkup), std::set<std::string>{"ZNpdf.mdb"});
}

// A commit in progress keeps a reader out for a moment: the copy waits for it, from its
// first open of the source on, and says what was true when it gives up.
TEST_F(Copy, waitsForACommitInProgressAndNamesWhatKeptItOut) {
    struct Case {
        const char* name;
        int holdMs;  // how long the writer keeps its commit going; -1: it dies in the middle
        db::CopyOutcome outcome;
        const char* says;
    };
    const Case cases[] = {
        {"a commit of 0.3 s", 300, db::CopyOutcome::Done, ""},
        {"a commit past the wait", 5000, db::CopyOutcome::SourceInUse, "writing"},
        {"a writer that died in its commit", -1, db::CopyOutcome::SourceHotJournal,
         "ZNpdf.mdb-journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        fs::remove(source);
        fs::remove(source + "-journal");
        dbtest::execSql(source, kRows);
        {
            dbtest::Child writer([&] {
                sqlite3* other = nullptr;
                sqlite3_open(source.c_str(), &other);
                // Dirty pages spill into the file before the commit: the writer holds its
                // exclusive lock, and leaves a hot journal if it dies.
                sqlite3_exec(other, "PRAGMA cache_size=1; BEGIN; UPDATE t SET v = v || 'x';",
                             nullptr, nullptr, nullptr);
                if (c.holdMs > 0)
                    std::thread([other, ms = c.holdMs] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
                    }).detach();
            });
            if (c.holdMs < 0) writer.kill();
            const auto start = std::chrono::steady_clock::now();
            const db::CopyResult r = db::snapshotCopy(source, target, {.busyWaitMs = 1500});
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.outcome, c.outcome) << r.message;
            EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
            if (c.outcome == db::CopyOutcome::Done) {
                EXPECT_GE(took, 0.2);  // it did wait for the commit
                EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t WHERE v LIKE '%x'"), 2000);
            }
            if (c.outcome == db::CopyOutcome::SourceInUse) {
                EXPECT_GE(r.waitedSeconds, 1.4);
                EXPECT_NE(r.message.find("waited 1."), std::string::npos) << r.message;
            }
        }
        // Nothing was put in place when refused.
        EXPECT_EQ(fs::exists(target), c.outcome == db::CopyOutcome::Done);
    }
}

// Private working databases give private copies: the copy and its compaction take the
// source's permission bits, never wider than the source nor than the umask allows.
TEST_F(Copy, theCopyAndItsCompactionAreNoMoreReadableThanTheSource) {
    struct Case {
        unsigned source, umask;
    };
    const Case cases[] = {{0600, 022}, {0640, 022}, {0644, 022},
                          {0644, 077}, {0660, 002}, {0444, 022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " umask " + std::to_string(c.umask));
        fs::remove(target);
        ::chmod(source.c_str(), c.source);
        const mode_t old = ::umask(c.umask);
        const db::CopyResult r = db::snapshotCopy(source, target);
        ASSERT_TRUE(r.ok()) << r.message;
        const unsigned expected = c.source & ~c.umask & 0777;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, expected);
        // Enough free pages to be compacted.
        ::chmod(target.c_str(), expected | 0200);
        dbtest::execSql(target, "DELETE FROM t WHERE k > 100");
        ::chmod(target.c_str(), expected);
        const db::CompactResult compacted = db::compact(target);
        ::umask(old);
        ASSERT_TRUE(compacted.ok()) << compacted.message;
        EXPECT_TRUE(compacted.compacted);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, expected);
    }
    ::chmod(source.c_str(), 0644);
}

// The source's writers wait only while its bytes are read, not for the whole copy: while
// the rows are being copied, another connection commits to the source at once. The copy
// holds the state from before that commit.
TEST_F(Copy, aWriterOfTheSourceCommitsWhileTheCopyIsMade) {
    int commits = 0, refusals = 0;
    db::CopyOptions options;
    options.progress = [&](const db::CopyProgress& p) {
        if (p.stage != db::CopyStage::Rows || commits + refusals > 0) return;
        sqlite3* writer = nullptr;
        sqlite3_open(source.c_str(), &writer);
        sqlite3_busy_timeout(writer, 0);
        const int rc =
            sqlite3_exec(writer, "INSERT INTO t VALUES (9999, 'new')", nullptr, nullptr, nullptr);
        ++(rc == SQLITE_OK ? commits : refusals);
        sqlite3_close(writer);
    };
    const db::CopyResult r = db::snapshotCopy(source, target, options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(refusals, 0);
    EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(dbtest::scalar(source, "SELECT count(*) FROM t"), 2000 + commits);
    EXPECT_EQ(filesIn(bkup), std::set<std::string>{"ZNpdf.mdb"});  // no snapshot left
}

// The copies of several databases show one moment: what is committed to any of them after
// the snapshots were taken is in none of the copies, although the copies are made later.
TEST_F(Copy, snapshotsOfSeveralDatabasesAreTakenAtOneMoment) {
    const std::string second = (data / "ZNpdfBun.mdb").string();
    const std::string secondCopy = (bkup / "ZNpdfBun.mdb").string();
    dbtest::execSql(second, kRows);
    {
        db::SourceSnapshots snapshots;
        const db::CopyResult taken = snapshots.take({source, second}, bkup.string());
        ASSERT_TRUE(taken.ok()) << taken.message;
        EXPECT_EQ(filesIn(bkup).size(), 2u);  // the two private snapshots
        // After the moment: a commit to each (nothing keeps the writers waiting now).
        dbtest::execSql(source, "DELETE FROM t WHERE k > 1000");
        dbtest::execSql(second, "DELETE FROM t WHERE k > 10");
        db::CopyOptions options;
        options.snapshots = &snapshots;
        ASSERT_TRUE(db::snapshotCopy(source, target, options).ok());
        ASSERT_TRUE(db::snapshotCopy(second, secondCopy, options).ok());
    }
    EXPECT_EQ(dbtest::scalar(target, "SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(dbtest::scalar(secondCopy, "SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(filesIn(bkup), (std::set<std::string>{"ZNpdf.mdb", "ZNpdfBun.mdb"}));

    // A commit in progress on one of them past the wait: refused naming it, nothing left.
    dbtest::Child writer([&] {
        sqlite3* other = nullptr;
        sqlite3_open(second.c_str(), &other);
        sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE t SET v = v || 'x';", nullptr, nullptr,
                     nullptr);
    });
    db::SourceSnapshots snapshots;
    const db::CopyResult r = snapshots.take({source, second}, bkup.string(), 300);
    EXPECT_EQ(r.outcome, db::CopyOutcome::SourceInUse) << r.message;
    EXPECT_NE(r.message.find(second), std::string::npos) << r.message;
    EXPECT_EQ(filesIn(bkup), (std::set<std::string>{"ZNpdf.mdb", "ZNpdfBun.mdb"}));
}

TEST_F(Copy, reportsAMissingSourceOrFolder) {
    EXPECT_FALSE(db::snapshotCopy((data / "none.mdb").string(), target).ok());
    const db::CopyResult r = db::snapshotCopy(source, (dir / "nodir" / "x.mdb").string());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.message.find("nodir"), std::string::npos);
    EXPECT_FALSE(db::snapshotCopy(source, source).ok());
    EXPECT_EQ(dbtest::scalar(source, "SELECT count(*) FROM t"), 2000);
}

}  // namespace
