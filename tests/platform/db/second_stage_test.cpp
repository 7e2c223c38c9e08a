// What the second stage does with a year copy: compact it in place, check it, count rows;
// and what opening a database refuses that could hang.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "db_fixture.h"
#include "faulty_file_system.h"
#include "platform/db/dao_engine.h"
#include "platform/fs/file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using db::FileOutcome;

namespace {

// Tests the second stage's work on a year copy: db::compact rewrites the file in place when enough
// of it is free pages, db::sameData proves the compacted file holds the same data, and db::check
// and db::countRows report soundness, rows per table and the range of a date column. Progress
// callbacks report each stage's counts, a FaultyFileSystem fails each disk step, and other holders
// of the file make compact refuse. The fixture file keeps 1,000 of 4,000 rows, a user_version of 3
// and an empty second table, and files() lists the folder so that a leftover temporary file shows
// up.
class SecondStage : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string file = (dir / "ZNpdf.mdb").string();
    // 4,000 rows of which 3,000 are deleted: three quarters of the file is free pages.
    void SetUp() override {
        dbtest::execSql(
            file,
            "PRAGMA user_version=3; CREATE TABLE t(日付 TEXT, v TEXT);"
            "CREATE INDEX \"t.KEY1\" ON t(日付);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            "4000) INSERT INTO t SELECT printf('2024%04d', i), printf('%0300d', i) FROM n;"
            "DELETE FROM t WHERE rowid > 1000; CREATE TABLE empty(x);");
    }
    std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(SecondStage, compactGivesTheFreePagesBackAndKeepsEveryRowAndSetting) {
    const auto rows = dbtest::rowsOf(file, "t");
    // The fixture must really have many free pages, or the compaction below would be skipped and
    // prove nothing.
    ASSERT_GT(dbtest::scalar(file, "PRAGMA freelist_count"), 100);
    const db::CompactResult r = db::compact(file);
    ASSERT_TRUE(r.ok()) << r.message;
    // With three quarters of the pages free, the result should be about a quarter of the old size;
    // the test asks only for less than a third.
    EXPECT_LT(r.bytesAfter * 3, r.bytesBefore);
    EXPECT_EQ(r.bytesAfter, fs::file_size(file));
    EXPECT_EQ(dbtest::scalar(file, "PRAGMA freelist_count"), 0);
    // Rows are compared in full and so are the user_version and the journal mode, since a rewrite
    // could otherwise drop settings kept in the header.
    EXPECT_EQ(dbtest::rowsOf(file, "t"), rows);
    EXPECT_EQ(dbtest::scalar(file, "PRAGMA user_version"), 3);
    EXPECT_EQ(dbtest::column(file, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // The temporary file of the rewrite must be gone and not left next to the copy.
    EXPECT_EQ(files(), std::set<std::string>{"ZNpdf.mdb"});
}

TEST_F(SecondStage, compactLeavesAFileWithFewFreePagesAsItIsAndChecksNothing) {
    // VACUUM removes the fixture's free pages and deleting 10 small rows frees only a page or two,
    // too few for compact to rewrite the file.
    dbtest::execSql(file, "VACUUM; DELETE FROM t WHERE rowid <= 10");  // a page or two free
    const std::string before = testing_support::readFile(file);
    // workCounts is shared across the process, so the test compares the counters before and after
    // the call and not their absolute values.
    const int checks = db::workCounts().integrityChecks, rewrites = db::workCounts().rewrites;
    const db::CompactResult r = db::compact(file);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(r.compacted);
    EXPECT_EQ(r.bytesBefore, before.size());
    EXPECT_EQ(r.bytesAfter, before.size());
    // The bytes are unchanged and neither counter moved, so the file was neither rewritten nor
    // checked.
    EXPECT_EQ(testing_support::readFile(file), before);
    EXPECT_EQ(db::workCounts().integrityChecks, checks);
    EXPECT_EQ(db::workCounts().rewrites, rewrites);
    EXPECT_EQ(files(), std::set<std::string>{"ZNpdf.mdb"});
}

TEST_F(SecondStage, aCompactionIsProvedByItsDataNotCheckedAgain) {
    const int checks = db::workCounts().integrityChecks, proofs = db::workCounts().proofs;
    const db::CompactResult r = db::compact(file);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.compacted);
    EXPECT_EQ(db::workCounts().integrityChecks, checks);
    // A compaction that did happen runs exactly one data proof and no integrity check.
    EXPECT_EQ(db::workCounts().proofs, proofs + 1);
}

// The proof tells apart files that differ in one value, one row or their schema, and not
// files that only store the same rows differently.
TEST_F(SecondStage, theProofOfSameDataFindsEveryDifference) {
    struct Case {
        const char* change;
        bool same;
    };
    const Case cases[] = {
        {"VACUUM", true},
        {"REINDEX", true},
        {"UPDATE t SET v = v || 'x' WHERE rowid = 500", false},
        {"UPDATE t SET v = CAST(v AS BLOB) WHERE rowid = 500", false},
        {"UPDATE t SET 日付 = NULL WHERE rowid = 7", false},
        {"DELETE FROM t WHERE rowid = 999", false},
        {"INSERT INTO empty VALUES (1)", false},
        {"CREATE INDEX more ON t(v)", false},
        {"CREATE TABLE other(x)", false},
    };
    const std::string other = (dir / "other.mdb").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case starts from a fresh copy of the fixture, so only one change at a time
        // separates the two files.
        fs::copy_file(file, other, fs::copy_options::overwrite_existing);
        // VACUUM and REINDEX change only how the pages are stored. The others change a value, its
        // type (text to blob with the same bytes), a NULL, a row, the empty table or the schema.
        dbtest::execSql(other, c.change);
        std::string differs;
        EXPECT_EQ(db::sameData(file, other, differs), c.same) << differs;
        // differs holds a description of the first difference found, and stays empty when the data
        // is the same.
        EXPECT_EQ(differs.empty(), c.same);
    }
}

// The stages each operation goes through, in order, with their counts: never going back,
// and ending at the total where the stage knows one.
TEST_F(SecondStage, compactAndCheckReportTheirStagesWithCountsUpToTheTotal) {
    using Stage = db::WorkProgress::Stage;
    struct Seen {
        std::vector<Stage> stages;  // each stage once, in the order begun
        std::map<Stage, std::vector<db::WorkProgress>> reports;
    };
    // Returns a callback that records a stage only when it differs from the last one seen, so a
    // stage that reports many times is listed once, and keeps every report under its stage.
    auto recorder = [](Seen& seen) {
        return [&seen](const db::WorkProgress& p) {
            if (seen.stages.empty() || seen.stages.back() != p.stage)
                seen.stages.push_back(p.stage);
            seen.reports[p.stage].push_back(p);
        };
    };
    // A stage's reports must never go back in done and must keep the total of its first report.
    auto monotonic = [](const std::vector<db::WorkProgress>& reports) {
        for (size_t i = 1; i < reports.size(); ++i)
            if (reports[i].done < reports[i - 1].done || reports[i].total != reports[0].total)
                return false;
        return true;
    };
    // The size is taken before compacting, since the Writing stage counts bytes of the file as it
    // was.
    const std::uint64_t size = fs::file_size(file);

    Seen compacted;
    ASSERT_TRUE(db::compact(file, nullptr, recorder(compacted)).ok());
    EXPECT_EQ(compacted.stages,
              (std::vector<Stage>{Stage::Writing, Stage::Checking, Stage::Syncing}));
    for (const auto& [stage, reports] : compacted.reports) EXPECT_TRUE(monotonic(reports));
    EXPECT_EQ(compacted.reports[Stage::Writing].front().done, 0u);
    EXPECT_EQ(compacted.reports[Stage::Writing].back().done, size);
    EXPECT_EQ(compacted.reports[Stage::Writing].back().total, size);

    Seen checked;
    ASSERT_TRUE(db::check(file, "日付", recorder(checked)).ok());
    EXPECT_EQ(checked.stages, (std::vector<Stage>{Stage::Checking, Stage::Counting}));
    for (const auto& [stage, reports] : checked.reports) EXPECT_TRUE(monotonic(reports));
    // The fixture has two tables, t and empty, so counting ends at 2 of 2.
    EXPECT_EQ(checked.reports[Stage::Counting].back().done, 2u);  // both tables
    EXPECT_EQ(checked.reports[Stage::Counting].back().total, 2u);
}

TEST_F(SecondStage, compactLeavesTheOriginalUntouchedOnAnyFailure) {
    const std::string before = testing_support::readFile(file);
    struct Case {
        const char* name;
        std::function<void()> make;
        FileOutcome outcome;
    };
    db::DBEngine engine;
    std::shared_ptr<db::Database> held;
    // Held outside the cases so that each holder outlives make() and stays until the reset below.
    std::unique_ptr<dbtest::Child> other;
    const Case cases[] = {
        {"open through the engine (its lock file is live)",
         [&] { held = engine.workspace(0).openDatabase(file); }, FileOutcome::InUse},
        {"another program in a transaction",
         [&] {
             other = std::make_unique<dbtest::Child>([&] {
                 sqlite3* db = nullptr;
                 sqlite3_open(file.c_str(), &db);
                 sqlite3_exec(db, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
             });
         },
         FileOutcome::InUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const db::CompactResult r = db::compact(file);
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        // The refusal must name the file that could not be compacted.
        EXPECT_NE(r.message.find(file), std::string::npos) << r.message;
        held.reset();
        engine.releaseAll();
        // Destroying the Child ends the other program's transaction before the bytes are compared
        // and before the next case.
        other.reset();
        EXPECT_EQ(testing_support::readFile(file), before);
    }
    // Create, sync, close, rename, sync the folder: each may fail.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("failure of operation " + std::to_string(n));
        fsys::FaultyFileSystem faulty;
        // The failing operation's number is counted from the start of the compaction, and each
        // failure gives EIO.
        faulty.failAnyAt(n, EIO);
        const db::CompactResult r = db::compact(file, &faulty);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.outcome, FileOutcome::IoError);
        EXPECT_NE(r.message.find("Input/output error"), std::string::npos) << r.message;
        // Operations 1 to 3 come before the rename, so the original bytes must still be under the
        // name.
        if (n < 4) {
            EXPECT_EQ(testing_support::readFile(file), before);
        } else {  // renamed already: the compacted file is in place, whole
            // From the rename on, the test asks only that the file under the name is sound, then
            // puts the original bytes back for the next n.
            EXPECT_EQ(dbtest::column(file, "PRAGMA integrity_check"),
                      std::vector<std::string>{"ok"});
            testing_support::writeFile(file, before);
        }
        // Whichever step failed, the temporary file must not be left beside the copy.
        EXPECT_EQ(files(), std::set<std::string>{"ZNpdf.mdb"});
    }
}

TEST_F(SecondStage, checkReportsSoundnessRowsAndTheDateRangePerTable) {
    const db::CheckReport r = db::check(file, "日付");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.integrity, std::vector<std::string>{"ok"});
    // Tables come back with empty before t, and the empty table has no 日付 column to take a range
    // from.
    ASSERT_EQ(r.tables.size(), 2u);
    EXPECT_EQ(r.tables[0].name, "empty");
    EXPECT_FALSE(r.tables[0].hasColumn);
    EXPECT_EQ(r.tables[1].name, "t");
    EXPECT_EQ(r.tables[1].rows, 1000);
    // The kept rows are rowids 1 to 1000, whose dates printf('2024%04d') makes "20240001" to
    // "20241000".
    EXPECT_EQ(r.tables[1].first, "20240001");
    EXPECT_EQ(r.tables[1].last, "20241000");
    const db::RowCount count = db::countRows(file, "t");
    ASSERT_TRUE(count.ok) << count.message;
    EXPECT_EQ(count.rows, 1000);
    // An unknown table gives a failed count and not a count of zero.
    EXPECT_FALSE(db::countRows(file, "nope").ok);
}

TEST_F(SecondStage, checkAndCompactNameWhatIsWrongWithAFile) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
        FileOutcome outcome;
    };
    const Case cases[] = {
        {"missing", [&] { return (dir / "none.mdb").string(); }, FileOutcome::Missing},
        {"not a database",
         [&] {
             testing_support::writeFile(dir / "text.mdb", std::string(5000, 'x'));
             return (dir / "text.mdb").string();
         },
         FileOutcome::NotDatabase},
        {"an Access file",
         [&] {
             testing_support::writeFile(
                 dir / "jet.mdb",
                 std::string("\0\1\0\0Standard Jet DB\0", 19) + std::string(3000, '\0'));
             return (dir / "jet.mdb").string();
         },
         FileOutcome::IsAccess},
        {"a FIFO",
         [&] {
             ::mkfifo((dir / "fifo.mdb").c_str(), 0600);
             return (dir / "fifo.mdb").string();
         },
         FileOutcome::NotRegular},
        {"damaged",
         [&] {
             fs::copy_file(file, dir / "bad.mdb");
             std::string bytes = testing_support::readFile(dir / "bad.mdb");
             // Overwrites bytes 8192 to 12287, the third page at a 4096-byte page size, so the
             // header still reads as a database but check finds it damaged.
             for (size_t i = 4096 * 2; i < 4096 * 3; ++i) bytes[i] = '\x55';  // a page of t
             testing_support::writeFile(dir / "bad.mdb", bytes);
             return (dir / "bad.mdb").string();
         },
         FileOutcome::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        const db::CheckReport r = db::check(path, "日付");
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        EXPECT_NE(r.message.find(fs::path(path).filename().string()), std::string::npos)
            << r.message;
        // A FIFO gets only its outcome from compact. Reading its bytes as in the other cases would
        // block until a writer opened it.
        if (c.outcome == FileOutcome::NotRegular) {
            EXPECT_EQ(db::compact(path).outcome, c.outcome);
            continue;
        }
        const std::string before = testing_support::readFile(path);
        // For every other fault, compact must fail and leave the file's bytes exactly as they
        // were.
        EXPECT_FALSE(db::compact(path).ok());
        EXPECT_EQ(testing_support::readFile(path), before);
    }
}

// Opening a database through the engine: a FIFO as the database or as its lock file is
// refused at once instead of blocking for ever.
TEST_F(SecondStage, theEngineRefusesAFifoAsDatabaseOrLockFile) {
    ::mkfifo((dir / "fifo.mdb").c_str(), 0600);
    ::mkfifo((dir / "ZNpdf.ldb").c_str(), 0600);
    db::DBEngine engine;
    // Returns the DAO error number the open raises, or 0 if it opens without one.
    const auto raised = [&](const std::string& path) {
        try {
            engine.workspace(0).openDatabase(path);
        } catch (const db::DaoException& e) {
            return e.number();
        }
        return 0L;
    };
    EXPECT_EQ(raised((dir / "fifo.mdb").string()), db::kErrNotADatabase);
    EXPECT_NE(engine.errors().back().description.find("fifo.mdb"), std::string::npos);
    // Opening the sound ZNpdf.mdb fails because its lock file ZNpdf.ldb is a FIFO, and the raised
    // number says the lock failed, not that the database is bad.
    EXPECT_EQ(raised(file), db::kErrCouldNotLockFile);
    EXPECT_NE(engine.errors().front().description.find("not a regular file"), std::string::npos);
}

}  // namespace
