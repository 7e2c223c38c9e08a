// A deletion batch under a full disk and under another program's read lock: nothing
// deleted is silently undone, and no wait is long or silent.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "db_fixture.h"
#include "full_disk_vfs.h"
#include "platform/db/dao_engine.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

long errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::DaoException& e) {
        return e.number();
    }
    return 0;
}

// 600 rows k0000..k0599 with wide values, so that every deletion touches pages.
const char* const kRows =
    "CREATE TABLE t(k TEXT, v TEXT); CREATE INDEX \"t.KEY1\" ON t(k);"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)"
    " INSERT INTO t SELECT printf('k%04d', i), printf('%0500d', i) FROM n;";

class BatchFaults : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string file = (dir / "ZNpdf.mdb").string();
    void SetUp() override { dbtest::execSql(file, kRows); }

    // Walks t in key order deleting the rows below "k0400"; `fault` is called before each
    // deletion. A deletion that raises is retried (as the reporter's Retry does) after
    // `onError`, up to 5 times.
    std::vector<long> walk(db::DBEngine& engine, const std::function<void(int)>& fault,
                           const std::function<void()>& onError) {
        std::vector<long> raised;
        auto rs = engine.workspace(0).openDatabase(file)->openRecordset("t", 1, 0);
        rs->setIndex("KEY1");
        for (int n = 0; !rs->eof(); rs->moveNext(), ++n) {
            if (rs->field(0)->value().text() >= "k0400") continue;
            fault(n);
            for (int attempt = 0; attempt < 5; ++attempt) {
                const long number = errorOf([&] { rs->deleteRow(); });
                if (number == 0) break;
                raised.push_back(number);
                onError();
            }
            engine.idle(db::kIdleFreeLocks);
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            const long number = errorOf([&] { rs->close(); });
            if (number == 0) break;
            raised.push_back(number);
            onError();
        }
        return raised;
    }
    std::int64_t rowsLeft() { return dbtest::scalar(file, "SELECT count(*) FROM t"); }
    std::int64_t rowsBelow400() {
        return dbtest::scalar(file, "SELECT count(*) FROM t WHERE k < 'k0400'");
    }
};

TEST_F(BatchFaults, aFullDiskUndoesTheBatchAndTheRetryDeletesItsRowsAgain) {
    struct Case {
        const char* name;
        std::function<void(dbtest::FullDisk&, int)> fault;  // before the n-th deletion
    };
    const Case cases[] = {
        {"the journal cannot grow in the middle of the walk",
         [](dbtest::FullDisk& disk, int n) {
             if (n == 150) disk.allowBytes(8192);
         }},
        {"the database cannot be written at the commit",
         [](dbtest::FullDisk& disk, int n) {
             if (n == 0) disk.failDatabaseWrites(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        dbtest::execSql(file, kRows);
        dbtest::FullDisk disk;
        std::vector<long> raised;
        {
            db::DBEngine engine;
            raised = walk(
                engine, [&](int n) { c.fault(disk, n); },
                [&] {
                    // The operator frees space, then chooses Retry.
                    disk.allowBytes(-1);
                    disk.failDatabaseWrites(false);
                });
        }
        EXPECT_GT(disk.failures(), 0);
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.front(), db::kErrDiskFull);
        EXPECT_EQ(rowsBelow400(), 0) << "rows of the undone batch came back";
        EXPECT_EQ(rowsLeft(), 200);
        EXPECT_EQ(dbtest::column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

TEST_F(BatchFaults, aLastingFullDiskIsReportedAtEveryRetryAndNothingIsCalledDone) {
    dbtest::FullDisk disk;
    db::DBEngine engine;
    const std::vector<long> raised = walk(
        engine, [&](int n) { disk.failDatabaseWrites(n >= 0); }, [] {});
    // Every close fails: the batch can never be written, and it is never dropped silently.
    ASSERT_EQ(raised.size(), 5u);
    EXPECT_EQ(raised.front(), db::kErrDiskFull);
    engine.releaseAll();
    disk.failDatabaseWrites(false);
    EXPECT_EQ(rowsLeft(), 600);  // what could not be committed was rolled back whole
}

class ReaderHolds : public BatchFaults {
  protected:
    void holdReadLock() {
        reader = std::make_unique<dbtest::Child>([&] {
            sqlite3* other = nullptr;
            sqlite3_open(file.c_str(), &other);
            sqlite3_exec(other, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
        });
    }
    std::unique_ptr<dbtest::Child> reader;
};

TEST_F(ReaderHolds, aFullBatchThatAReaderKeepsFromCommittingRaises3186AtOnce) {
    db::EngineLimits limits;
    limits.maxPendingDeletes = 50;
    db::DBEngine engine(limits);
    holdReadLock();
    std::vector<Clock::duration> waits;
    Clock::time_point since;
    const std::vector<long> raised = walk(
        engine, [&](int) { since = Clock::now(); },
        [&] {
            waits.push_back(Clock::now() - since);
            reader->kill();  // the reader goes; the retry commits
        });
    ASSERT_EQ(raised, std::vector<long>{db::kErrCouldNotSaveLocked});
    EXPECT_LT(waits.front(), std::chrono::seconds(1));
    EXPECT_EQ(rowsLeft(), 200);
}

TEST_F(ReaderHolds, pagesTheReaderKeepsInMemoryNeitherStallTheWalkNorGrowWithoutBound) {
    db::EngineLimits limits;
    limits.cacheKiB = 64;  // every deletion soon has to write pages out, which the reader stops
    db::DBEngine engine(limits);
    holdReadLock();
    const auto start = Clock::now();
    const std::vector<long> raised = walk(
        engine, [](int) {}, [&] { reader->kill(); });
    // A short wait per batch, then the commit that memory asks for is refused and reported.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), db::kErrCouldNotSaveLocked);
    EXPECT_EQ(rowsLeft(), 200);
}

TEST_F(ReaderHolds, idleNeverWaitsForTheReader) {
    db::EngineLimits limits;
    limits.maxBatchAge = std::chrono::milliseconds(0);
    db::DBEngine engine(limits);
    holdReadLock();
    auto d = engine.workspace(0).openDatabase(file);
    d->openRecordset("t", 1, 0)->deleteRow();
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) engine.idle(db::kIdleFreeLocks);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    reader->kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    engine.idle(db::kIdleFreeLocks);
    EXPECT_EQ(rowsLeft(), 599);  // the old batch was committed once the reader went
}

}  // namespace
