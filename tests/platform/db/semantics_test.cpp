// The cursor's order, seeks, moves and deletes, checked against SQLite's own ORDER BY.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "db_fixture.h"
#include "platform/db/dao_engine.h"
#include "temp_dir.h"

using db::DaoException;
using db::Value;

namespace {

// Tests the engine's table-type Recordset against SQLite: with an index set, moves in both
// directions must give the rows in the order SQLite's ORDER BY gives, with rowid as the last key,
// and seeks, deletes, fields and misuse must behave and raise the expected DAO numbers. errorOf
// runs a call and returns the number of the DaoException it throws, or 0 if none. The Semantics
// fixture opens the one test file through workspace 0, and open() applies an index by its short
// name.
long errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DaoException& e) {
        return e.number();
    }
    return 0;
}

class Semantics : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::string file = (dir / "t.mdb").string();
    db::DBEngine engine;

    std::shared_ptr<db::Database> openDb() { return engine.workspace(0).openDatabase(file); }
    // An empty index name leaves the recordset without a current index, so the rows are walked in
    // table order.
    std::shared_ptr<db::Recordset> open(const std::string& table, const std::string& index) {
        auto rs = openDb()->openRecordset(table, db::kTableType, db::kOptNone);
        if (!index.empty()) rs->setIndex(index);
        return rs;
    }
    // Reads the id column of the current row as text, which is what the SQLite reference columns
    // are compared to.
    static std::string id(db::Recordset& rs) { return rs.field("id")->value().toString(); }
};

// Table t(id, a, b, c) filled with small domains so that NULLs, empty strings and
// duplicate keys are frequent; rows are inserted under shuffled rowids.
std::string randomRows(const std::string& table, int count, unsigned seed) {
    // Small domains of values, so that NULL, empty strings, case differences and duplicate keys
    // turn up often in 400 rows.
    const char* texts[] = {"NULL", "''", "'a'", "'A'", "'b'", "'ab'"};
    const char* numbers[] = {"NULL", "0", "-1", "7"};
    std::string sql = "BEGIN;";
    unsigned x = seed;
    // A fixed linear congruential generator, so each seed gives the same rows in every run. Only
    // the bits from 16 up are returned.
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    for (int i = 1; i <= count; ++i) {
        // The low three digits are i, so rowids stay unique for up to 999 rows. For example next()
        // % 100000 == 42 and i == 5 give rowid 42005.
        const long rowid = static_cast<long>(next() % 100000) * 1000 + i;
        sql += "INSERT INTO " + table + "(rowid, id, a, b, c) VALUES(" + std::to_string(rowid) +
               "," + std::to_string(i) + "," + texts[next() % 6] + "," + texts[next() % 6] + "," +
               numbers[next() % 4] + ");";
    }
    return sql + "COMMIT;";
}

struct OrderCase {
    const char* name;
    const char* index;    // the index definition after ON t
    const char* orderBy;  // the same order for SQLite's reference query
};

// Each reference order ends in rowid, because the cursor walks rows with equal keys in rowid order
// and ORDER BY alone would leave them in any order.
const OrderCase kOrderCases[] = {
    {"three_nullable_parts", "(a, b, c)", "a, b, c, rowid"},
    {"one_part_many_duplicates", "(b)", "b, rowid"},
    {"descending_part", "(a DESC, c)", "a DESC, c, rowid"},
    {"nocase_collation", "(a COLLATE NOCASE, b)", "a COLLATE NOCASE, b, rowid"},
    {"unique_index", "(id)", "id, rowid"},
};

class OrderTest : public Semantics, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, walksForwardAndBackwardInIndexOrderWithNullsFirst) {
    const OrderCase& c = GetParam();
    dbtest::execSql(file, std::string("CREATE TABLE t(id INTEGER, a TEXT, b TEXT, c INTEGER);") +
                              "CREATE INDEX \"t.K\" ON t" + c.index + ";" +
                              randomRows("t", 400, 7));
    const auto expected =
        dbtest::column(file, std::string("SELECT id FROM t ORDER BY ") + c.orderBy);
    // The index is created as "t.K" in SQL but set by the short name K, which is taken within
    // table t.
    auto rs = open("t", "K");
    std::vector<std::string> forward, backward;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) forward.push_back(id(*rs));
    for (rs->moveLast(); !rs->bof(); rs->movePrevious()) backward.push_back(id(*rs));
    EXPECT_EQ(forward, expected);
    // The backward walk, reversed, must be the forward order exactly, so NULLs come first in both
    // directions.
    EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), expected);
}

TEST_P(OrderTest, deletingBehindTheWalkNeitherSkipsNorRepeatsRows) {
    const OrderCase& c = GetParam();
    dbtest::execSql(file, std::string("CREATE TABLE t(id INTEGER, a TEXT, b TEXT, c INTEGER);") +
                              "CREATE INDEX \"t.K\" ON t" + c.index + ";" +
                              randomRows("t", 400, 11));
    const auto expected =
        dbtest::column(file, std::string("SELECT id FROM t ORDER BY ") + c.orderBy);
    // The rows that should remain after the walk deletes every id divisible by 3.
    const auto kept = dbtest::column(
        file, std::string("SELECT id FROM t WHERE id % 3 <> 0 ORDER BY ") + c.orderBy);
    {
        auto rs = open("t", "K");
        std::vector<std::string> visited;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            visited.push_back(id(*rs));
            // The current row is deleted before moveNext, so the next move starts from a deleted
            // position and must land on its successor.
            if (std::stoi(visited.back()) % 3 == 0) rs->deleteRow();
            // Freeing locks between steps makes the walk carry on from a released position as
            // well.
            engine.idle(db::kIdleFreeLocks);
        }
        // Every row is visited exactly once, deleted or not, in the reference order.
        EXPECT_EQ(visited, expected);
        rs->close();
    }
    EXPECT_EQ(dbtest::column(file, std::string("SELECT id FROM t ORDER BY ") + c.orderBy), kept);
}

INSTANTIATE_TEST_SUITE_P(Indexes, OrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows in index order (a, b, c): ids 1..7 as listed.
const char* const kSeekRows =
    "CREATE TABLE s(id INTEGER, a TEXT, b TEXT, c INTEGER);"
    "CREATE INDEX \"s.K\" ON s(a, b, c);"
    "INSERT INTO s(rowid, id, a, b, c) VALUES (50, 5, 'a', 'b', 1), (10, 1, NULL, NULL, NULL),"
    " (40, 4, 'a', 'b', 1), (20, 2, '', 'x', 1), (30, 3, 'a', NULL, 5), (60, 6, 'a', 'b', 2),"
    " (70, 7, 'b', '', 0);";

struct SeekCase {
    const char* comparison;
    std::vector<Value> keys;
    const char* expectedId;  // nullptr: no match
};

// In index order (a, b, c), with NULLs first, the rows are ids 1, 2, 3, 4, 5, 6, 7. Keys left out
// count as NULL, and a match is the first row that meets the comparison in the seek's direction.
TEST_F(Semantics, seekFindsTheFirstQualifyingEntryWithMissingKeysAsNull) {
    dbtest::execSql(file, kSeekRows);
    const SeekCase cases[] = {
        {"=", {"a", "b", 1}, "4"},  // first of two duplicates
        {">=", {"a", "b", 1}, "4"},
        {"<=", {"a", "b", 1}, "5"},  // backwards: the last duplicate
        {">", {"a", "b", 1}, "6"},
        {"<", {"a", "b", 1}, "3"},
        {">", {"a"}, "3"},      // ("a", NULL, NULL): (a, NULL, 5) lies above it
        {"=", {"a"}, nullptr},  // only an all-NULL tail would match
        {">=", {"a", Value(), 5}, "3"},
        {">=", {}, "1"},  // all NULL: the all-NULL row itself
        {">", {}, "2"},
        {"<", {}, nullptr},  // nothing lies before NULL
        {">", {"", "x", 1}, "3"},
        {"<", {""}, "1"},                 // ("", NULL, NULL) follows only the all-NULL row
        {">", {"b", "", 0}, nullptr},     // above the last row
        {">", {"00000000", "", 0}, "3"},  // the tidy-up's start key
        {"<=", {"zz"}, "7"},
    };
    auto rs = open("s", "K");
    for (const SeekCase& c : cases) {
        std::string keys;
        // Builds a trace such as "a,NULL,5," so a failing case can be told apart.
        for (const auto& k : c.keys) keys += (k.isNull() ? "NULL" : k.toString()) + ",";
        SCOPED_TRACE(std::string(c.comparison) + " " + keys);
        rs->seek(c.comparison, c.keys);
        if (c.expectedId) {
            ASSERT_FALSE(rs->noMatch());
            EXPECT_EQ(id(*rs), c.expectedId);
        } else {
            EXPECT_TRUE(rs->noMatch());
            // After a failed seek there is no current row, so even reading a field raises the
            // error.
            EXPECT_EQ(errorOf([&] { rs->field(0)->value(); }), db::kErrNoCurrentRecord);
        }
    }
}

TEST_F(Semantics, seekThenMoveNextContinuesInIndexOrder) {
    dbtest::execSql(file, kSeekRows);
    auto rs = open("s", "K");
    rs->seek(">", {"", "x", 1});
    std::vector<std::string> ids;
    for (; !rs->eof(); rs->moveNext()) ids.push_back(id(*rs));
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "5", "6", "7"}));
}

TEST_F(Semantics, afterAFailedSeekThereIsNoCurrentRow) {
    dbtest::execSql(file, kSeekRows);
    auto rs = open("s", "K");
    rs->seek(">", {"zzz"});
    EXPECT_TRUE(rs->noMatch());
    // Moving on from a failed seek raises the error instead of moving from some earlier position.
    EXPECT_EQ(errorOf([&] { rs->moveNext(); }), db::kErrNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs->deleteRow(); }), db::kErrNoCurrentRecord);
    rs->moveFirst();  // moves leave NoMatch as the last seek set it
    EXPECT_TRUE(rs->noMatch());
    // moveFirst still lands on the first row in index order.
    EXPECT_EQ(id(*rs), "1");
}

TEST_F(Semantics, deleteKeepsTheRowCurrentButInaccessibleUntilAMove) {
    dbtest::execSql(file, kSeekRows);
    auto rs = open("s", "K");
    rs->seek("=", {"a", "b", 1});  // id 4, a duplicate key
    rs->deleteRow();
    // Reading a field of the deleted row, or deleting it again, raises RecordDeleted until the
    // cursor moves.
    EXPECT_EQ(errorOf([&] { rs->field("id")->value(); }), db::kErrRecordDeleted);
    EXPECT_EQ(errorOf([&] { rs->deleteRow(); }), db::kErrRecordDeleted);
    // From the deleted id 4, moveNext goes to id 5. After deleting 5, movePrevious skips the
    // deleted 4 and lands on 3.
    rs->moveNext();
    EXPECT_EQ(id(*rs), "5");
    rs->deleteRow();
    rs->movePrevious();
    EXPECT_EQ(id(*rs), "3");
    rs->seek("=", {"b", "", 0});
    rs->deleteRow();
    // id 7 was the last row, so moving on from it after its deletion reaches eof. A further move
    // raises NoCurrentRecord and stays at eof.
    rs->moveNext();
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(errorOf([&] { rs->moveNext(); }), db::kErrNoCurrentRecord);
    EXPECT_TRUE(rs->eof());
    rs->close();
    // Ids 4, 5 and 7 were deleted, so 1, 2, 3 and 6 remain.
    EXPECT_EQ(dbtest::column(file, "SELECT id FROM s ORDER BY id"),
              (std::vector<std::string>{"1", "2", "3", "6"}));
}

TEST_F(Semantics, anEmptyTableIsAtBothEndsAndHasNoCurrentRow) {
    dbtest::execSql(file, "CREATE TABLE e(id INTEGER, a TEXT); CREATE INDEX \"e.KEY1\" ON e(a);");
    auto rs = openDb()->openRecordset("e", db::kTableType, db::kOptNone);
    // Even before an index is set, an empty table is at both bof and eof.
    EXPECT_TRUE(rs->bof());
    EXPECT_TRUE(rs->eof());
    rs->setIndex("KEY1");
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(errorOf([&] { rs->moveFirst(); }), db::kErrNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs->moveNext(); }), db::kErrNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs->field(0)->value(); }), db::kErrNoCurrentRecord);
    rs->seek(">", {"0"});
    EXPECT_TRUE(rs->noMatch());
}

TEST_F(Semantics, indexNamesBelongToTheirTable) {
    dbtest::execSql(
        file,
        "CREATE TABLE x(id INTEGER, p TEXT, q TEXT); CREATE TABLE y(id INTEGER, p TEXT, q TEXT);"
        "CREATE INDEX \"x.KEY1\" ON x(p); CREATE INDEX \"y.KEY1\" ON y(q);"
        "CREATE UNIQUE INDEX \"x.主キー\" ON x(q);"
        "INSERT INTO x VALUES (1, 'b', 'a'), (2, 'a', 'b'); INSERT INTO y VALUES (1, 'b', 'a'), "
        "(2, 'a', 'b');");
    auto x = open("x", "KEY1");
    auto y = open("y", "KEY1");
    // x.KEY1 orders x by p, and ('a') belongs to id 2. y.KEY1 orders y by q, and ('a') belongs to
    // id 1. The same short name thus picks a different index per table.
    EXPECT_EQ(id(*x), "2");
    EXPECT_EQ(id(*y), "1");
    x->setIndex("主キー");
    EXPECT_EQ(x->index(), "主キー");
    EXPECT_EQ(id(*x), "1");
    // y has no index named 主キー, so setIndex fails with NotAnIndex and y keeps KEY1. The engine's
    // error list records the number and the name.
    EXPECT_EQ(errorOf([&] { y->setIndex("主キー"); }), db::kErrNotAnIndex);
    EXPECT_EQ(y->index(), "KEY1");
    EXPECT_EQ(engine.errors().back().number, db::kErrNotAnIndex);
    EXPECT_NE(engine.errors().back().description.find("主キー"), std::string::npos);
}

TEST_F(Semantics, fieldsReadTheCurrentRowByPositionAndName) {
    dbtest::execSql(file,
                    "CREATE TABLE f(日付 TEXT, 金額 INTEGER, 出荷日 DATE, 率 REAL, メモ TEXT);"
                    "INSERT INTO f VALUES ('20240101', 1200, '2024-01-05 10:20:30', 0.5, NULL),"
                    " ('20240102', -3, NULL, NULL, '');");
    auto rs = openDb()->openRecordset("f", db::kTableType, db::kOptNone);
    ASSERT_EQ(rs->fieldCount(), 5);
    auto date = rs->field("日付");
    auto shipped = rs->field(2);
    // Looking up a column by position or by name gives the same field object.
    EXPECT_EQ(rs->field(0), date);  // one field object per column
    EXPECT_EQ(date->value(), Value("20240101"));
    EXPECT_EQ(rs->field("金額")->value(), Value(1200));
    // A DATE column's text "2024-01-05 10:20:30" is read as a DateTime value and not as a string.
    EXPECT_EQ(shipped->value(), Value(db::DateTime{2024, 1, 5, 10, 20, 30}));
    EXPECT_EQ(rs->field(3)->value(), Value(0.5));
    EXPECT_TRUE(rs->field("メモ")->value().isNull());
    rs->moveNext();  // the same field objects follow the cursor
    // Field objects read the new current row after a move, so they need not be looked up again.
    EXPECT_EQ(date->value(), Value("20240102"));
    EXPECT_TRUE(shipped->value().isNull());
    EXPECT_EQ(rs->field(4)->value(), Value(""));
    EXPECT_EQ(errorOf([&] { rs->field(5); }), db::kErrItemNotFound);
    EXPECT_EQ(errorOf([&] { rs->field("nope"); }), db::kErrItemNotFound);
    rs->close();
    // Once the recordset is closed, a field object fetched earlier raises ObjectClosed.
    EXPECT_EQ(errorOf([&] { date->value(); }), db::kErrObjectClosed);
}

TEST_F(Semantics, aDeletedRowIsGoneAtOnceForEveryDatabaseObjectOfTheFile) {
    dbtest::execSql(file, kSeekRows);
    auto first = open("s", "K");
    // A second database object on the same file, with its own recordset.
    auto other = engine.workspace(0).openDatabase(file, false, false, "")->openRecordset("s", 1, 0);
    first->deleteRow();  // row 1, the first in index order... of the table order: rowid 10
    other->setIndex("K");
    // id 1 was deleted through the first recordset, so the other recordset's first row by index K
    // is id 2 at once.
    EXPECT_EQ(id(*other), "2");
}

TEST_F(Semantics, aWalkNeverServesARowThatAnotherRecordsetDeletedAheadOfIt) {
    // Keys without NULLs: one probe reads many rows ahead.
    dbtest::execSql(file,
                    "CREATE TABLE t(id INTEGER, a TEXT, b TEXT, c INTEGER);"
                    "CREATE INDEX \"t.K\" ON t(a, b, c);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                    " INSERT INTO t SELECT i, printf('k%03d', 101 - i), 'x', i FROM n;");
    // a is printf('k%03d', 101 - i), so the order is ids 100, 99, ... 1, and order[0] is id 100.
    const auto order = dbtest::column(file, "SELECT id FROM t ORDER BY a, b, c, rowid");
    auto walker = open("t", "K");
    auto other = open("t", "K");
    walker->moveFirst();
    walker->deleteRow();  // a deletion batch is now open
    walker->moveNext();   // and this move reads ahead
    ASSERT_EQ(id(*walker), order[1]);
    // The other recordset deletes the 4th and 5th rows of the order, read ahead already.
    other->seek(">=", {});
    // order[0] is deleted, so a seek with no keys (all NULL) finds order[1] first.
    ASSERT_EQ(id(*other), order[1]);
    // The moves go to order[2] and order[3]; order[3] is deleted before the move to order[4], and
    // order[4] before the move to order[5].
    for (int i = 0; i < 4; ++i) {
        if (i >= 2) other->deleteRow();
        other->moveNext();
    }
    std::vector<std::string> rest;
    for (walker->moveNext(); !walker->eof(); walker->moveNext()) rest.push_back(id(*walker));
    std::vector<std::string> expected{order[2]};
    // The walker expects order[2], then order[5] onward; the rows it had read ahead, order[3] and
    // order[4], must not come back.
    expected.insert(expected.end(), order.begin() + 5, order.end());
    EXPECT_EQ(rest, expected);
}

TEST_F(Semantics, misuseRaisesTheOriginalNumbers) {
    dbtest::execSql(file, kSeekRows);
    auto dbase = openDb();
    auto rs = dbase->openRecordset("s", db::kTableType, db::kOptNone);
    // A seek before any index is set raises NoCurrentIndex.
    EXPECT_EQ(errorOf([&] { rs->seek("=", {"a"}); }), db::kErrNoCurrentIndex);
    rs->setIndex("K");
    EXPECT_EQ(errorOf([&] { rs->seek("<>", {"a"}); }), db::kErrInvalidArgument);
    // "<>" is not a seek comparison, and four keys are too many for the three-part index K. Both
    // raise InvalidArgument.
    EXPECT_EQ(errorOf([&] { rs->seek("=", {"a", "b", 1, 2}); }), db::kErrInvalidArgument);
    EXPECT_EQ(errorOf([&] { rs->cancelUpdate(); }), db::kErrUpdateWithoutEdit);
    // A recordset type of 2 gives NotSupported, and an option value of 2 gives InvalidArgument.
    EXPECT_EQ(errorOf([&] { dbase->openRecordset("s", 2, 0); }), db::kErrNotSupported);
    EXPECT_EQ(errorOf([&] { dbase->openRecordset("s", 1, 2); }), db::kErrInvalidArgument);
    auto readOnly = dbase->openRecordset("s", db::kTableType, db::kOptReadOnly | db::kOptDenyWrite);
    EXPECT_EQ(errorOf([&] { readOnly->deleteRow(); }), db::kErrReadOnly);
    EXPECT_EQ(rs->type(), db::kTableType);
    EXPECT_EQ(rs->name(), "s");
    EXPECT_EQ(rs->editMode(), db::kEditNone);
    dbase->close();
    // Closing the database closes its recordsets as well, so both the move and a new open raise
    // ObjectClosed.
    EXPECT_EQ(errorOf([&] { rs->moveNext(); }), db::kErrObjectClosed);
    EXPECT_EQ(errorOf([&] { dbase->openRecordset("s", 1, 0); }), db::kErrObjectClosed);
    // Only workspace 0 exists.
    EXPECT_EQ(errorOf([&] { engine.workspace(1); }), db::kErrItemNotFound);
}

}  // namespace

namespace {

// How the Date column reads what other programs wrote into it.
TEST_F(Semantics, aDateColumnReadsEveryFormTheProductWritesAndLeavesOtherValuesAlone) {
    struct DateCase {
        const char* stored;  // SQL literal
        Value read;
    };
    // Dates without a time read as midnight.
    const db::DateTime may1{2024, 5, 1, 0, 0, 0}, may1At10{2024, 5, 1, 10, 0, 0};
    // Forms that parse become DateTime values: both separators, single-digit month and day, a T
    // separator, spaces around the text, and fractions of a second, which are dropped. Blank text
    // reads as NULL. Text that does not form a valid date or time, such as 2023/02/30 or hour 25,
    // is returned as the text itself.
    const DateCase cases[] = {
        {"'2024-05-01 10:00:00'", Value(may1At10)},
        {"'2024-05-01'", Value(may1)},
        {"'2024/05/01 10:00:00'", Value(may1At10)},
        {"'2024/05/01'", Value(may1)},
        {"'2024/5/1 10:00'", Value(may1At10)},
        {"'2024-05-01T10:00:00'", Value(may1At10)},
        {"'2024-05-01T10:00:00.123'", Value(may1At10)},
        {"'2024-02-29'", Value(db::DateTime{2024, 2, 29, 0, 0, 0})},
        {"' 2024/05/01 '", Value(may1)},
        {"''", Value()},
        {"'   '", Value()},
        {"NULL", Value()},
        {"'2023/02/30'", Value("2023/02/30")},
        {"'2024-05-01 25:00:00'", Value("2024-05-01 25:00:00")},
        {"'2024-05/01'", Value("2024-05/01")},
        {"'20240501'", Value(20240501)},  // the column's numeric affinity made it a number
        {"'未定'", Value("未定")},
        {"45000", Value(45000)},
        {"45000.5", Value(45000.5)},
    };
    // A DATETIME column has numeric affinity in SQLite, which is why '20240501' is stored and read
    // back as the integer 20240501.
    std::string sql = "CREATE TABLE d(n INTEGER, 出荷日 DATETIME);";
    // Rows are inserted in the order of the cases, so the walk below reads one row per case in the
    // same order.
    for (size_t i = 0; i < std::size(cases); ++i)
        sql += "INSERT INTO d VALUES (" + std::to_string(i) + ", " + cases[i].stored + ");";
    dbtest::execSql(file, sql);
    auto rs = openDb()->openRecordset("d", db::kTableType, db::kOptNone);
    auto shipped = rs->field("出荷日");
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_FALSE(rs->eof());
        EXPECT_EQ(shipped->value(), c.read) << shipped->value().toString();
        rs->moveNext();
    }
}

}  // namespace
