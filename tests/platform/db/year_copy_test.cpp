// The year copy's contents: what the row filters leave out (labelled adversarial rows and
// the walk as the oracle), when they must keep a table whole, and that everything else of
// the source comes along.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>

#include <filesystem>
#include <set>

#include "db_fixture.h"
#include "platform/db/copy_plan.h"
#include "platform/db/dao_engine.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using db::Value;

namespace {

// The period is inclusive at both ends: rows dated exactly 20240101 or 20241231 are labelled "in".
const char* const kFrom = "20240101";
const char* const kTo = "20241231";

// A received-receipts-like table walked on its 3-part key from ("00000000", "", 0) and kept
// by the key's first part, and a classification-log-like table walked on H from "0" and
// kept by 日付. Each row says whether the copy must hold it: "in", or "out" when the walk
// certainly deletes it.
const char* const kSchema =
    "CREATE TABLE R(日付 TEXT(8), 名 TEXT(80), 金額 INTEGER, label TEXT, expect TEXT);"
    "CREATE INDEX \"R.主キー\" ON R(日付, 名, 金額);"
    "CREATE INDEX \"R.KEY2\" ON R(名);"
    "CREATE TABLE B(H TEXT(20), 日付 TEXT(8), label TEXT, expect TEXT);"
    "CREATE INDEX \"B.主キー\" ON B(H);";

// R holds 23 rows, 9 labelled "out", and B holds 11, 4 labelled "out"; these give the 13 rows left
// out and the 14 rows of R copied that the tests below expect. Rows labelled "in" that the walk
// still deletes show the filter leaving out only what it is sure of.
const char* const kRows =
    "INSERT INTO R VALUES"
    " ('20231231', 'a', 1, 'the day before', 'out'),"
    " ('20240101', 'a', 2, 'the first day', 'in'),"
    " ('20241231', 'a', 3, 'the last day', 'in'),"
    " ('20250101', 'a', 4, 'the day after', 'out'),"
    " (NULL, 'a', 5, 'no date: never reached', 'in'),"
    " ('', 'a', 6, 'empty: below the start key', 'in'),"
    " ('0000000', 'a', 7, 'below the start key', 'in'),"
    " ('00000000', '', 0, 'the start key itself', 'in'),"
    " ('00000000', 'b', 8, 'the start date, a later key: kept, the walk deletes it', 'in'),"
    " ('00000001', 'a', 9, 'just above the start key', 'out'),"
    " ('2024', 'a', 10, 'a year alone sorts before the period', 'out'),"
    " ('2024 ', 'a', 11, 'a year and a blank', 'out'),"
    " ('20240101 ', 'a', 12, 'trailing blanks do not count', 'in'),"
    " ('20241231   ', 'a', 13, 'trailing blanks on the last day', 'in'),"
    " ('20250101 ', 'a', 14, 'trailing blank after the period', 'out'),"
    " (' 20240615', 'a', 15, 'a leading blank sorts below the start key', 'in'),"
    " ('20240615X', 'a', 16, 'text after a date in the period', 'in'),"
    " ('2024/06/15', 'a', 17, 'slashes sort before digits', 'out'),"
    " ('２０２４０６１５', 'a', 18, 'full-width digits sort after', 'out'),"
    " (CAST(x'32303234ff' AS TEXT), 'a', 19, 'not UTF-8', 'out'),"
    " ('20240615' || char(0) || 'x', 'a', 20, 'a NUL inside', 'in'),"
    " (x'3230323430363135', 'a', 21, 'a blob: kept, the walk reads 20240615', 'in'),"
    " (x'3230323330313031', 'a', 22, 'a blob: kept, the walk deletes it', 'in');"
    "INSERT INTO B VALUES"
    " (NULL, '20231231', 'no key', 'in'),"
    " ('', '20231231', 'empty key', 'in'),"
    " ('0', '20231231', 'the start key', 'in'),"
    " ('00', '20231231', 'above the start key, before the period', 'out'),"
    " ('20240101000000', NULL, 'reached, no date', 'out'),"
    " ('20240101000001', '', 'reached, empty date', 'out'),"
    " ('20240101000002', '20240101', 'reached, in the period', 'in'),"
    " ('20240101000003', '20241231  ', 'reached, blanks after the date', 'in'),"
    " ('20240101000004', x'3230323330313031', 'a blob date: kept, the walk deletes it', 'in'),"
    " ('20240101000005', '2025', 'reached, after the period', 'out'),"
    " (x'3030', '20231231', 'a blob key: kept, the walk deletes it', 'in');";

// The values follow the schema comment: the table, the index name after the table's dot, the
// walk's key column and its start key, then the column the period is checked on and the period's
// two bounds.
db::RowFilter receiptFilter() {
    return {"R", "主キー", "日付", "00000000", "日付", kFrom, kTo};
}
// For B the walk's key H and the dated column 日付 differ, so a row is reached by H but kept or left
// out by 日付.
db::RowFilter logFilter() {
    return {"B", "主キー", "H", "0", "日付", kFrom, kTo};
}

// Each test gets a fresh temp directory, and SetUp makes BKUP so that both destination paths have
// a parent.
class YearCopy : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string source = (dir / "ZNpdf.mdb").string();
    std::string plain = (dir / "BKUP" / "plain.mdb").string();
    std::string filtered = (dir / "BKUP" / "ZNpdf.mdb").string();
    void SetUp() override { fs::create_directories(dir / "BKUP"); }

    // An empty filter list gives the whole copy that the tests use as plain.
    db::CopyResult copy(const std::string& to, std::vector<db::RowFilter> filters) {
        db::CopyOptions options;
        options.filters = std::move(filters);
        return db::snapshotCopy(source, to, options);
    }
    // Runs the walk on a file with the same start keys as the two filters, so that a walked whole
    // copy and a walked filtered copy can be compared.
    void walkBoth(const std::string& file) {
        dbtest::walkTidy(file, "R", "主キー", {"00000000", "", 0}, 0, kFrom, kTo);
        dbtest::walkTidy(file, "B", "主キー", {"0"}, 1, kFrom, kTo);
    }
};

TEST_F(YearCopy, leavesOutExactlyTheLabelledRowsTheWalkCertainlyDeletes) {
    dbtest::execSql(source, std::string(kSchema) + kRows);
    const db::CopyResult r = copy(filtered, {receiptFilter(), logFilter()});
    ASSERT_TRUE(r.ok()) << r.message;
    for (const char* table : {"R", "B"}) {
        // Each row is identified by its label and expectation, and the labels are unique within a
        // table, so presence in the copy can be checked row by row.
        const std::string sql = std::string("SELECT label || ': ' || expect FROM ") + table;
        const auto all = dbtest::column(source, sql);
        const auto held = dbtest::column(filtered, sql);
        const std::set<std::string> inCopy(held.begin(), held.end());
        for (const std::string& row : all) {
            const bool expectIn = row.ends_with(": in");
            EXPECT_EQ(inCopy.count(row) == 1, expectIn) << table << ": " << row;
        }
    }
    // 9 rows of R plus 4 of B are labelled "out".
    EXPECT_EQ(r.rowsLeftOut, 13u);
    ASSERT_EQ(r.tables.size(), 2u);
    EXPECT_EQ(r.tables[0].name, "R");
    // R's 23 rows minus its 9 "out" rows leave 14.
    EXPECT_EQ(r.tables[0].inSource, 23u);
    EXPECT_EQ(r.tables[0].copied, 14u);
    // B holds 11 rows, of which 4 are "out".
    EXPECT_EQ(r.tables[1].inSource - r.tables[1].copied, 4u);
    // The walk then leaves the same rows as it leaves on a whole copy.
    ASSERT_TRUE(copy(plain, {}).ok());
    walkBoth(plain);
    walkBoth(filtered);
    for (const char* table : {"R", "B"})
        EXPECT_EQ(dbtest::rowsOf(filtered, table), dbtest::rowsOf(plain, table)) << table;
    // Both copies must still pass SQLite's integrity check after the walk has deleted from them.
    for (const std::string& file : {plain, filtered})
        EXPECT_EQ(dbtest::column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// In each case the filter cannot be sure which rows the walk deletes, so the copy must keep R
// whole and leave nothing out instead of failing.
TEST_F(YearCopy, keepsATableWholeWhenTheWalkCouldGoOtherwiseThanTheFilterSays) {
    struct Case {
        const char* name;
        const char* index;  // the walk's index on R
        db::RowFilter filter;
    };
    // The first case's only index is R.KEY1, so there is no R.主キー. The other cases have an R.主キー
    // that differs from a plain ascending index led by 日付, or a filter whose period column, bound
    // or table does not fit.
    const Case cases[] = {
        {"the index is missing",
         "CREATE INDEX \"R.KEY1\" ON R(日付)",
         {"R", "主キー", "日付", "00000000", "日付", kFrom, kTo}},
        {"the index orders without case", "CREATE INDEX \"R.主キー\" ON R(日付 COLLATE NOCASE)",
         receiptFilter()},
        {"the index descends", "CREATE INDEX \"R.主キー\" ON R(日付 DESC)", receiptFilter()},
        {"the index begins with another column", "CREATE INDEX \"R.主キー\" ON R(名, 日付)",
         receiptFilter()},
        {"the index is partial", "CREATE INDEX \"R.主キー\" ON R(日付) WHERE 日付 > ''",
         receiptFilter()},
        {"the date column is read as a date",
         "CREATE INDEX \"R.主キー\" ON R(日付)",
         {"R", "主キー", "日付", "00000000", "出荷日", kFrom, kTo}},
        {"the period is not plain text",
         "CREATE INDEX \"R.主キー\" ON R(日付)",
         {"R", "主キー", "日付", "00000000", "日付", "２０２４０１０１", kTo}},
        {"no such table",
         "CREATE INDEX \"R.主キー\" ON R(日付)",
         {"X", "主キー", "日付", "00000000", "日付", kFrom, kTo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's paths are reused across cases, so each case starts from a new source and
        // no copy.
        fs::remove(source);
        fs::remove(filtered);
        // There are three rows, one before, one in and one after the period, so any filtering
        // would show as a missing row.
        dbtest::execSql(source,
                        "CREATE TABLE R(日付 TEXT(8), 名 TEXT, 出荷日 DATETIME);" +
                            std::string(c.index) +
                            ";INSERT INTO R VALUES ('20231231', 'a', '2023-12-31'),"
                            " ('20240101', 'b', '2024-01-01'), ('20250101', 'c', '2025-01-01');");
        const db::CopyResult r = copy(filtered, {c.filter});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.rowsLeftOut, 0u);
        EXPECT_EQ(dbtest::rowsOf(filtered, "R"), dbtest::rowsOf(source, "R"));
    }
}

// An index that lost entries: made partial, then its stored statement made whole again,
// as a damaged file would look (the table and the index no longer agree).
std::string damageIndex(const std::string& table, const std::string& index,
                        const std::string& columns, const std::string& missing) {
    // The index name in double quotes, for example "R.主キー".
    const std::string q = "\"" + table + "." + index + "\"";
    const std::string sql = "CREATE INDEX " + q + " ON \"" + table + "\"(" + columns + ")";
    // The index is rebuilt as partial, so its b-tree lacks the rows where missing is true; IS NOT
    // 1 still keeps rows where it is false or NULL. Then writable_schema rewrites the stored
    // statement back to the whole one. For example, with missing "日付 IS NULL" the NULL-dated rows
    // are absent while sqlite_schema claims a full index.
    return "DROP INDEX " + q + "; " + sql + " WHERE (" + missing +
           ") IS NOT 1; PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = '" + sql +
           "' WHERE name = '" + table + "." + index + "'; PRAGMA writable_schema=OFF;";
}

// If the damaged index lacks rows of the first four kinds, the copy is refused as
// SourceNotDatabase. The message names both the source path and the index, and no destination file
// is written.
TEST_F(YearCopy, aWalkIndexThatDisagreesWithItsTableIsRefusedAsDamagedNamingTheFile) {
    struct Case {
        const char* name;
        const char* missing;  // the rows the damaged index does not hold
        bool refused;
    };
    const Case cases[] = {
        {"the period's rows", "日付 >= '2024' AND 日付 < '2025'", true},
        {"rows without a date", "日付 IS NULL", true},
        {"rows below the start key", "日付 < '00000000'", true},
        {"blob keys", "typeof(日付) = 'blob'", true},
        // Rows the filter leaves out anyway: the copy is what the walk would make.
        {"text rows after the period", "日付 >= '2025' AND typeof(日付) = 'text'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(source);
        fs::remove(filtered);
        fs::remove(plain);
        // The data is the same as in the first test, with R's walk index damaged after the rows
        // are in.
        dbtest::execSql(source, std::string(kSchema) + kRows +
                                    damageIndex("R", "主キー", "日付, 名, 金額", c.missing));
        const db::CopyResult r = copy(filtered, {receiptFilter(), logFilter()});
        if (c.refused) {
            EXPECT_EQ(r.outcome, db::CopyOutcome::SourceNotDatabase) << r.message;
            EXPECT_NE(r.message.find(source), std::string::npos) << r.message;
            EXPECT_NE(r.message.find("R.主キー"), std::string::npos) << r.message;
            EXPECT_FALSE(fs::exists(filtered));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.message;
        // In the accepted case, the walk on the filtered copy must leave the same rows of R as the
        // walk on a whole copy.
        ASSERT_TRUE(copy(plain, {}).ok());
        walkBoth(plain);
        walkBoth(filtered);
        EXPECT_EQ(dbtest::rowsOf(filtered, "R"), dbtest::rowsOf(plain, "R"));
    }
}

// Tables that SQLite gives automatic indexes (UNIQUE, a composite PRIMARY KEY, WITHOUT ROWID) or a
// sqlite_sequence row must not stop R and B from being filtered. 13 rows are still left out, and
// extra comes across unchanged.
TEST_F(YearCopy, tablesThatSQLiteIndexesItselfElsewhereLeaveTheFilterOn) {
    const char* const extras[] = {
        "CREATE TABLE extra(a TEXT UNIQUE)",
        "CREATE TABLE extra(a TEXT, b TEXT, PRIMARY KEY (a, b), UNIQUE (b))",
        "CREATE TABLE extra(id INTEGER PRIMARY KEY AUTOINCREMENT, a TEXT)",
        "CREATE TABLE extra(a TEXT PRIMARY KEY, v) WITHOUT ROWID",
    };
    for (const char* extra : extras) {
        SCOPED_TRACE(extra);
        fs::remove(source);
        fs::remove(filtered);
        // Inserting two rows and deleting one leaves one row in extra and, in the AUTOINCREMENT
        // case, a sequence value above the row that is left.
        dbtest::execSql(source, std::string(kSchema) + kRows + extra +
                                    "; INSERT INTO extra(a) VALUES ('x'), ('y');"
                                    " DELETE FROM extra WHERE a = 'y';");
        const db::CopyResult r = copy(filtered, {receiptFilter(), logFilter()});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.rowsLeftOut, 13u);
        EXPECT_EQ(dbtest::rowsOf(filtered, "extra"), dbtest::rowsOf(source, "extra"));
        const char* schemaSql =
            "SELECT type || name || ifnull(sql, '') FROM sqlite_schema ORDER BY name";
        EXPECT_EQ(dbtest::column(filtered, schemaSql), dbtest::column(source, schemaSql));
        EXPECT_EQ(dbtest::column(filtered, "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
    }
}

// The header values must match the source both when the schema is replayed and when an fts5 table
// forces the page-by-page copy. This is checked over several page sizes, both auto_vacuum modes
// and a UTF-16 encoding.
TEST_F(YearCopy, keepsEveryHeaderSettingWhetherReplayedOrCopiedPageByPage) {
    struct Case {
        int pageSize;
        const char* more;
    };
    const Case cases[] = {
        {1024, ""},
        {8192, ""},
        {65536, ""},
        {8192, "PRAGMA auto_vacuum=INCREMENTAL;"},
        {1024, "PRAGMA auto_vacuum=FULL;"},
        {65536, "PRAGMA encoding='UTF-16be';"},
    };
    const char* const pragmas[] = {"page_size",      "default_cache_size", "encoding",
                                   "user_version",   "application_id",     "auto_vacuum",
                                   "integrity_check"};
    for (const Case& c : cases) {
        for (const bool pageByPage : {false, true}) {
            SCOPED_TRACE(std::to_string(c.pageSize) + " " + c.more + (pageByPage ? " pages" : ""));
            fs::remove(source);
            fs::remove(filtered);
            dbtest::execSql(source,
                            "PRAGMA page_size=" + std::to_string(c.pageSize) + ";" + c.more +
                                "PRAGMA default_cache_size=3000; PRAGMA user_version=3;"
                                "PRAGMA application_id=77;" +
                                kSchema + kRows +
                                (pageByPage ? "CREATE VIRTUAL TABLE f USING fts5(x);" : ""));
            // Only R is filtered here, so at most its 9 "out" rows are left out.
            const db::CopyResult r = copy(filtered, {receiptFilter()});
            ASSERT_TRUE(r.ok()) << r.message;
            // The filter reads UTF-8 only.
            const bool utf8 = std::string_view(c.more).find("UTF-16") == std::string_view::npos;
            // Nothing is filtered when pages are copied or the source is UTF-16; otherwise R's 9
            // "out" rows are left out.
            EXPECT_EQ(r.rowsLeftOut, pageByPage || !utf8 ? 0u : 9u);
            for (const char* pragma : pragmas)
                EXPECT_EQ(dbtest::column(filtered, std::string("PRAGMA ") + pragma),
                          dbtest::column(source, std::string("PRAGMA ") + pragma))
                    << pragma;
        }
    }
}

// The source has a UTF-16 encoding, a non-default page size, AUTOINCREMENT, DEFAULT, CHECK and
// generated columns, a WITHOUT ROWID table, columns named like the rowid aliases and a trigger,
// and it is copied with no filters.
TEST_F(YearCopy, bringsEveryObjectAndSettingOfTheSourceAndFiresNoTrigger) {
    dbtest::execSql(
        source,
        "PRAGMA encoding='UTF-16le'; PRAGMA page_size=8192; PRAGMA auto_vacuum=INCREMENTAL;"
        "PRAGMA user_version=7; PRAGMA application_id=1415660337;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT DEFAULT 'x' CHECK(v <> 'bad'),"
        " w TEXT GENERATED ALWAYS AS (v || '!') VIRTUAL);"
        "CREATE TABLE log(what TEXT);"
        "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
        "CREATE TABLE odd(rowid TEXT, oid TEXT, _rowid_ TEXT, \"we\"\"ird\" TEXT);"
        "CREATE UNIQUE INDEX \"t.KEY1\" ON t(v);"
        "CREATE VIEW tv AS SELECT id, w FROM t;"
        "CREATE TRIGGER tlog AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.v); END;"
        "INSERT INTO t(v) VALUES ('a'), ('b'), ('c'); DELETE FROM t WHERE v = 'c';"
        "INSERT INTO kv VALUES ('k1', 1), ('k2', x'00ff');"
        "INSERT INTO odd VALUES ('1', '2', '3', '4');");
    const db::CopyResult r = copy(filtered, {});
    ASSERT_TRUE(r.ok()) << r.message;
    for (const char* pragma :
         {"encoding", "page_size", "auto_vacuum", "user_version", "application_id"})
        EXPECT_EQ(dbtest::column(filtered, std::string("PRAGMA ") + pragma),
                  dbtest::column(source, std::string("PRAGMA ") + pragma))
            << pragma;
    // Every stored CREATE statement must come across with the same type, the same name and the
    // same text.
    const char* schemaSql =
        "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema ORDER BY name";
    EXPECT_EQ(dbtest::column(filtered, schemaSql), dbtest::column(source, schemaSql));
    // log must equal the source's, which shows that putting t's rows into the copy did not fire
    // tlog again. sqlite_sequence must keep 3 even though row c was deleted.
    for (const char* table : {"t", "log", "kv", "odd", "sqlite_sequence"})
        EXPECT_EQ(dbtest::rowsOf(filtered, table), dbtest::rowsOf(source, table)) << table;
    // The virtual generated column is computed in the copy from v, giving "a!" and "b!" for the
    // two rows that are left.
    EXPECT_EQ(dbtest::column(filtered, "SELECT w FROM tv ORDER BY id"),
              (std::vector<std::string>{"a!", "b!"}));
    // The copy uses the rollback journal in delete mode and has no free pages, even though the
    // source deleted rows.
    EXPECT_EQ(dbtest::column(filtered, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(dbtest::column(filtered, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(dbtest::scalar(filtered, "PRAGMA freelist_count"), 0);
}

// The fts5 table makes the schema impossible to replay, so the whole file is copied page by page.
// Nothing is left out despite the filter, and progress climbs to the source's file size.
TEST_F(YearCopy, aSchemaThatCannotBeReplayedIsCopiedWholePageByPage) {
    dbtest::execSql(source,
                    std::string(kSchema) + kRows +
                        "CREATE VIRTUAL TABLE f USING fts5(x); INSERT INTO f VALUES ('abc');");
    std::vector<std::uint64_t> done;
    db::CopyOptions options;
    options.filters = {receiptFilter()};
    options.progress = [&](const db::CopyProgress& p) { done.push_back(p.done); };
    const db::CopyResult r = db::snapshotCopy(source, filtered, options);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), fs::file_size(source));
    EXPECT_EQ(r.rowsLeftOut, 0u);
    EXPECT_EQ(dbtest::rowsOf(filtered, "R"), dbtest::rowsOf(source, "R"));
    EXPECT_EQ(dbtest::column(filtered, "SELECT x FROM f WHERE f MATCH 'abc'"),
              std::vector<std::string>{"abc"});
}

// 70,000 rows and two indexes on the same column make the copy long enough to report many times.
TEST_F(YearCopy, reportsProgressInStepsUpToTheWholeSource) {
    dbtest::execSql(source,
                    "CREATE TABLE t(k TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
                    " SELECT i + 1 FROM n WHERE i < 70000) INSERT INTO t SELECT printf('%08d', i)"
                    " FROM n; CREATE INDEX tk ON t(k); CREATE INDEX tkr ON t(k DESC);");
    std::vector<db::CopyProgress> seen;
    db::CopyOptions options;
    options.progress = [&](const db::CopyProgress& p) { seen.push_back(p); };
    ASSERT_TRUE(db::snapshotCopy(source, filtered, options).ok());
    ASSERT_GE(seen.size(), 4u);
    // done never goes back, and total stays the same from the first report to the last.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].done, seen[i - 1].done);
        EXPECT_EQ(seen[i].total, seen[0].total);
    }
    EXPECT_EQ(seen.back().done, seen.back().total);
    EXPECT_EQ(seen.back().total, fs::file_size(source));
    // Rows, then the indexes one by one, then the sync; the indexes all built before it.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].stage, seen[i - 1].stage);
        EXPECT_GE(seen[i].indexesBuilt, seen[i - 1].indexesBuilt);
    }
    std::vector<int> built;
    for (const db::CopyProgress& p : seen)
        if (p.stage == db::CopyStage::Indexes) built.push_back(p.indexesBuilt);
    // Collapsing repeats should leave 0 before the first index is built, then 1, then 2.
    built.erase(std::unique(built.begin(), built.end()), built.end());  // repeated while busy
    EXPECT_EQ(built, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.back().stage, db::CopyStage::Syncing);
    EXPECT_EQ(seen.back().indexesBuilt, 2);
    EXPECT_EQ(seen.back().indexes, 2);
}

TEST_F(YearCopy, reportsProgressWhileThePeriodsRowsAreCopiedThroughTheIndex) {
    // Odd i gives 12,000 rows dated 20240615, inside the period. Even i gives 12,000 dated
    // 20230615, which the filter leaves out.
    dbtest::execSql(source, std::string(kSchema) +
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                " WHERE i < 24000) INSERT INTO R SELECT CASE WHEN i % 2 THEN "
                                "'20240615' ELSE '20230615' END, printf('%06d', i), i, '', '' "
                                "FROM n;");
    std::vector<std::uint64_t> done;
    db::CopyOptions options;
    options.filters = {receiptFilter()};
    options.progress = [&](const db::CopyProgress& p) {
        if (p.stage == db::CopyStage::Rows) done.push_back(p.done);
    };
    const db::CopyResult r = db::snapshotCopy(source, filtered, options);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.rowsLeftOut, 12000u);  // copied through the period's range of the index
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    done.erase(std::unique(done.begin(), done.end()), done.end());
    // 12,000 rows in the period: reported every 4,096 rows, then the rest of the table.
    EXPECT_GE(done.size(), 4u);
    // Copying rows through the index still ends with a report of the whole source size.
    EXPECT_EQ(done.back(), fs::file_size(source));
}

// The guard around the source's CREATE statements, which come from outside.
TEST(ReplayGuard, runsOnlyTheOneCreateItIsFor) {
    struct Case {
        const char* type;
        const char* sql;
        bool runs;
    };
    const Case cases[] = {
        {"table", "CREATE TABLE a(x TEXT DEFAULT (upper('q')) CHECK (x <> ''))", true},
        {"view", "CREATE VIEW v AS SELECT count(*) FROM t", true},
        {"trigger",
         "CREATE TRIGGER g AFTER DELETE ON t BEGIN INSERT INTO t VALUES (old.x); "
         "UPDATE t SET x = 1; DELETE FROM t; END",
         true},
        {"index", "CREATE INDEX i ON t(x)", true},
        {"table", "CREATE TABLE u(x TEXT UNIQUE, y, PRIMARY KEY (y, x))", true},
        {"table", "CREATE TABLE a2(id INTEGER PRIMARY KEY AUTOINCREMENT)", true},
        {"table", "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID", true},
        {"table", "CREATE TABLE b(x); DROP TABLE t", false},
        {"table", "CREATE TABLE b(x); INSERT INTO t VALUES (1)", false},
        {"table", "CREATE INDEX j ON t(x)", false},
        {"table", "CREATE TEMP TABLE c(x)", false},
        {"table", "CREATE TABLE src2.c(x)", false},
        {"table", "INSERT INTO t VALUES (1)", false},
        {"table", "DELETE FROM t", false},
        {"table", "PRAGMA writable_schema=ON", false},
        {"table", "ATTACH 'x.db' AS y", false},
        {"view", "SELECT 1", false},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // src2 lets a schema-qualified CREATE be tried, and t gives the view, trigger and index
    // something to refer to.
    sqlite3_exec(db, "ATTACH ':memory:' AS src2; CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string refusal;
        const int rc = db::detail::replayCreate(db, {c.type, "x", c.sql}, refusal);
        EXPECT_EQ(rc == SQLITE_OK, c.runs) << refusal << " / " << sqlite3_errmsg(db);
        // A refusal by the guard comes back as SQLITE_AUTH and must say why.
        if (rc == SQLITE_AUTH) {
            EXPECT_FALSE(refusal.empty());
        }
    }
    // None of b, c or j exists, so not even the CREATE before a second statement was run.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name IN ('b', 'c', 'j')", -1,
                       &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
