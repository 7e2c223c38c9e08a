// The year copy that leaves out rows, against the real tidy-up: with random rows (odd dates
// among them) and random periods, a filtered copy followed by Bk_TidyUp holds exactly the
// rows that a whole copy followed by Bk_TidyUp holds, in all eight tables. And the tidied
// copies keep almost no free pages, and nothing of a deleted row.

#include "tables/tidy_up.h"

#include "dao_fixture.h"
#include "fake_shell.h"
#include "sample.h"
#include "sample_installation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <variant>

namespace {

namespace fs = std::filesystem;
using Value = std::variant<std::nullptr_t, std::string, std::int64_t, std::vector<char>>;

const schema::Database kDatabases[] = {schema::Database::Main, schema::Database::Log,
                                       schema::Database::Classification};

// Dates as the tables may hold them: in and around a period, and every odd form.
// `plain`: text only, and never the walk's start key, as the product's own rows are.
Value randomDate(std::mt19937& rng, bool nullable, bool plain = false) {
    static const char* const plainTexts[] = {"20231231", "20240101",  "20240615",   "20241231",
                                             "20250101", "20240101 ", "20241231 ",  "20240615X",
                                             "2024",     "",          "2024/06/15", "00000001"};
    if (plain) return std::string(plainTexts[rng() % std::size(plainTexts)]);
    static const char* const texts[] = {"20231231",   "20240101",
                                        "20240229",   "20240615",
                                        "20241231",   "20250101",
                                        "20230101",   "",
                                        "2024",       "2024 ",
                                        "20240101 ",  "20241231   ",
                                        " 20240101",  "２０２４０１０１",
                                        "2024/01/01", "20240101X",
                                        "0",          "00000000",
                                        "00000001",   "2024\xff\xfe",
                                        "20240615\t"};
    switch (rng() % 10) {
        case 0:
            if (nullable) return nullptr;
            [[fallthrough]];
        case 1:
            return std::int64_t{20240000 + static_cast<int>(rng() % 1300)};  // a number
        case 2: {
            const std::string s = rng() % 2 ? "20240601" : "20230601";
            return std::vector<char>(s.begin(), s.end());  // a blob
        }
        default:
            return std::string(texts[rng() % std::size(texts)]);
    }
}

// Keys of the change logs' 主キー: odd ones too, most of them above "0".
Value randomChangeTime(std::mt19937& rng, int n, bool plain = false) {
    if (plain) return "2024" + std::to_string(100000 + rng() % 900000) + std::to_string(n);
    static const char* const odd[] = {"", "0", "00", " 1", "０", "-1", "2024/01/01"};
    if (rng() % 4 == 0) return std::string(odd[rng() % std::size(odd)]) + std::to_string(n);
    if (rng() % 20 == 0) return std::vector<char>{'2', '0', char('0' + n % 10)};
    return "2024" + std::to_string(100000 + rng() % 900000) + std::to_string(n);
}

void bindValue(sqlite3_stmt* st, int i, const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) {
        sqlite3_bind_null(st, i);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        sqlite3_bind_text(st, i, s->data(), int(s->size()), SQLITE_TRANSIENT);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        sqlite3_bind_int64(st, i, *n);
    } else {
        const auto& b = std::get<std::vector<char>>(v);
        sqlite3_bind_blob(st, i, b.data(), int(b.size()), SQLITE_TRANSIENT);
    }
}

// Fills one table with `count` random rows; rows whose key repeats are left out.
void fillRandom(const fs::path& file, const schema::Table& t, int count, std::mt19937& rng,
                bool plain = false) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const bool changeLog = t.dateColumn == 2;
    const std::string& name2 = t.columns[changeLog ? 2 : 1].name;  // 仕入先名 / 得意先名
    // The classifications' key holds 分類 too (NOT NULL): without it no row would go in.
    const bool classified = !changeLog && schema::columnNumber(t, "分類") > 0;
    std::string sql =
        "INSERT OR IGNORE INTO " + schema::quoteIdentifier(t.name) + "(" +
        schema::quoteIdentifier(t.columns[0].name) + ", " +
        schema::quoteIdentifier(t.columns[1].name) + ", " + schema::quoteIdentifier(name2) +
        ", \"金額\"" +
        (classified ? ", \"分類\") VALUES (?1, ?2, ?3, ?4, ?5)" : ") VALUES (?1, ?2, ?3, ?4)");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int n = 0; n < count; ++n) {
        if (changeLog) {
            bindValue(st, 1, randomChangeTime(rng, n, plain));
            bindValue(st, 2, randomDate(rng, true, plain));
            bindValue(st, 3, std::string("株式会社") + char('A' + rng() % 3));
        } else {
            bindValue(st, 1, randomDate(rng, false, plain));  // part of 主キー: never NULL
            bindValue(st, 2, std::string(rng() % 5 ? "株式会社" : "") + char('A' + rng() % 3));
            bindValue(st, 3, std::string("x"));
        }
        bindValue(st, 4, std::int64_t(rng() % 3 == 0 ? 0 : n));
        if (classified) bindValue(st, 5, std::string(1, char('1' + rng() % 3)));
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::vector<std::string> rowsOf(const fs::path& file, const schema::Table& t) {
    std::string sql = "SELECT quote(";
    for (size_t i = 0; i < t.columns.size(); ++i)
        sql += (i ? ") || '|' || quote(" : "") + schema::quoteIdentifier(t.columns[i].name);
    sql += ") FROM " + schema::quoteIdentifier(t.name);
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::sort(rows.begin(), rows.end());
    return rows;
}

double scalar(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const double v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_double(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

class FilteredCopy : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    fs::path source = dir / "DATA";
    testing_support::FakeShell shell;
    testing_support::FakeClock fake;
    std::vector<tables::TableTidied> tidied;  // what the last copyAndTidy's tidy-up did
    void SetUp() override { fs::create_directories(source); }

    // Copies the three databases into <data>/BKUP (with or without the filters) and runs
    // the real tidy-up there. Returns the rows the filters left out.
    // A refused copy ends the pass there, as in Bk_DbCopy: with `refused` given, it is
    // told there and nothing is tidied; without, it fails the test.
    std::uint64_t copyAndTidy(const fs::path& data, bool filtered, const std::string& from,
                              const std::string& to, db::CopyResult* refused = nullptr) {
        fs::create_directories(data / "BKUP");
        tables::BkCopyList copies;
        std::uint64_t leftOut = 0;
        for (size_t i = 0; i < 3; ++i) {
            const std::string name = schema::defaultFileName(kDatabases[i]);
            db::CopyOptions options;
            if (filtered)
                options.filters = tables::rowFilters(kDatabases[i], QString::fromStdString(from),
                                                     QString::fromStdString(to));
            const db::CopyResult r = db::snapshotCopy((source / name).string(),
                                                      (data / "BKUP" / name).string(), options);
            if (refused && !r.ok()) {
                *refused = r;
                return leftOut;
            }
            EXPECT_TRUE(r.ok()) << r.message;
            leftOut += r.rowsLeftOut;
            const QString q = QString::fromStdString(name);
            copies[i] = {QString::fromStdString((source / name).string()), q, q.chopped(4)};
        }
        dao::CMNDAO dao(shell, QString::fromStdString(dir.str() + "/"), fake.clock());
        tables::TidyUp tidy(dao, shell, QString::fromStdString(data.string() + "/BKUP/"), copies);
        tidy.Bk_TidyUp(QString::fromStdString(from), QString::fromStdString(to));
        tidied = tidy.tidied();
        EXPECT_TRUE(shell.boxes.empty()) << shell.boxes.front().text.toStdString();
        return leftOut;
    }
    fs::path copyOf(const fs::path& data, const schema::Table& t) {
        return data / "BKUP" / schema::defaultFileName(t.database);
    }
};

// The first two columns of a table change places (names, types and indexes kept): the
// table modules read fields by position, so the walk then reads other values than the
// names say.
void swapFirstColumns(const fs::path& file, const schema::Table& t) {
    std::vector<std::string> columns;
    for (const schema::Column& c : t.columns) columns.push_back(c.name);
    std::string defs, names, indexes;
    std::swap(columns[0], columns[1]);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const std::string& c : columns) {
        sqlite3_stmt* st = nullptr;
        const std::string sql =
            "SELECT type, \"notnull\" FROM pragma_table_info(?1) WHERE name = ?2";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        sqlite3_bind_text(st, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, c.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << c;
        defs += (defs.empty() ? "" : ", ") + schema::quoteIdentifier(c) + " " +
                reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) +
                (sqlite3_column_int(st, 1) ? " NOT NULL" : "");
        names += (names.empty() ? "" : ", ") + schema::quoteIdentifier(c);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    for (const std::string& sql : schema::createTableSql(t))
        if (!sql.starts_with("CREATE TABLE")) indexes += sql + ";";
    const std::string q = schema::quoteIdentifier(t.name);
    testing_support::execSql(file, "BEGIN; ALTER TABLE " + q + " RENAME TO tw_old; CREATE TABLE " +
                                       q + "(" + defs + "); INSERT INTO " + q + "(" + names +
                                       ") SELECT " + names + " FROM tw_old; DROP TABLE tw_old;" +
                                       indexes + "COMMIT;");
}

const tables::WalkStep& stepOf(const schema::Table& t) {
    for (const tables::WalkStep& step : tables::walkSteps())
        if (step.table == t.name) return step;
    throw std::out_of_range(t.name);
}

// Whether the year copy reads the table's rows through its walk index: when the walk keeps
// rows by its own key.
bool readThroughIndex(const schema::Table& t) {
    const tables::WalkStep& step = stepOf(t);
    return step.startKey.front().first == step.dateColumn;
}

// The walk index loses the entries of the rows whose walk key lies in 2024, as a damaged
// file would look: made partial, then its stored statement made whole again.
void damageWalkIndex(const fs::path& file, const schema::Table& t) {
    const tables::WalkStep& step = stepOf(t);
    const schema::Index* index = schema::findIndex(t, step.index.toStdString());
    ASSERT_NE(index, nullptr);
    const std::string name = schema::sqliteIndexName(t, *index);
    std::string whole;
    for (const std::string& sql : schema::createTableSql(t))
        if (sql.find(schema::quoteIdentifier(name)) != std::string::npos) whole = sql;
    ASSERT_FALSE(whole.empty());
    const std::string w = schema::quoteIdentifier(t.columns[size_t(index->keys.front() - 1)].name);
    std::string quoted = whole;  // as an SQL text literal
    for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2)
        quoted.insert(at, 1, '\'');
    testing_support::execSql(file, "DROP INDEX " + schema::quoteIdentifier(name) + "; " + whole +
                                       " WHERE (" + w + " >= '2024' AND " + w +
                                       " < '2025') IS NOT 1; PRAGMA writable_schema=ON; UPDATE "
                                       "sqlite_schema SET sql = '" +
                                       quoted + "' WHERE name = '" + name +
                                       "'; PRAGMA writable_schema=OFF;");
}

void makeRandomSources(const fs::path& source, std::mt19937& rng, int rows, bool plain = false) {
    for (schema::Database d : kDatabases)
        testing_support::makeDatabase(source / schema::defaultFileName(d), d);
    for (const schema::Table& t : schema::tables())
        fillRandom(source / schema::defaultFileName(t.database), t, rows, rng, plain);
}

TEST_F(FilteredCopy, andTheWalkLeaveTheSameRowsAsAWholeCopyAndTheWalkInAllEightTables) {
    const char* const periods[][2] = {{"20240101", "20241231"},  {"20240229", "20240229"},
                                      {"20230101", "20240615"},  {"0", "20240101"},
                                      {"20240101", "20240101 "}, {"20241231", "20240101"}};
    std::uint64_t leftOut = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        const auto* period = periods[rng() % std::size(periods)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", period " + period[0] + ".." + period[1]);
        fs::remove_all(dir / "A");
        fs::remove_all(dir / "B");
        makeRandomSources(source, rng, 80);
        // Now and then a table's columns in another order, or a damaged walk index.
        const schema::Table& swapped = schema::tables()[rng() % 8];
        const schema::Table& damaged = schema::tables()[rng() % 8];
        const bool swap = rng() % 3 == 0, damage = rng() % 4 == 0;
        if (swap) swapFirstColumns(source / schema::defaultFileName(swapped.database), swapped);
        if (damage) damageWalkIndex(source / schema::defaultFileName(damaged.database), damaged);
        SCOPED_TRACE((swap ? "swapped " + swapped.name : "") +
                     (damage ? " damaged " + damaged.name : ""));
        copyAndTidy(dir / "A", false, period[0], period[1]);
        db::CopyResult refused{db::CopyOutcome::Done, {}, 0, {}};
        leftOut += copyAndTidy(dir / "B", true, period[0], period[1], &refused);
        if (!refused.ok()) {
            // Only a damaged index is refused, and as damage.
            EXPECT_TRUE(damage) << refused.message;
            EXPECT_EQ(refused.outcome, db::CopyOutcome::SourceNotDatabase) << refused.message;
            continue;
        }
        for (const schema::Table& t : schema::tables())
            EXPECT_EQ(rowsOf(copyOf(dir / "B", t), t), rowsOf(copyOf(dir / "A", t), t)) << t.name;
    }
    EXPECT_GT(leftOut, 1000u);  // the filters did leave rows out
}

// Labelled cases where the filter and the walk could part: each table's columns in another
// order, each table's walk index missing the period's rows, page sizes of the plain schema.
// The filtered copy and the walk leave what a whole copy and the walk leave, or the copy is
// refused as damaged, naming the file.
TEST_F(FilteredCopy, andTheWalkAgreeWithAWholeCopyOnLabelledCasesOrRefuseTheDamage) {
    struct Case {
        std::string label;
        std::function<void()> mutate;
        std::string refusedFile;  // the copy must be refused, naming this source
        int pageSize = 0;         // the copies must keep this page size
    };
    std::vector<Case> cases;
    for (const schema::Table& t : schema::tables()) {
        const fs::path file = source / schema::defaultFileName(t.database);
        cases.push_back(
            {"columns swapped in " + t.name, [&t, file] { swapFirstColumns(file, t); }});
        cases.push_back({"walk index of " + t.name + " missing the period's rows",
                         [&t, file] { damageWalkIndex(file, t); },
                         readThroughIndex(t) ? file.string() : ""});
    }
    for (const int size : {1024, 8192, 65536})
        cases.push_back({"page size " + std::to_string(size),
                         [this, size] {
                             for (schema::Database d : kDatabases)
                                 testing_support::execSql(
                                     source / schema::defaultFileName(d),
                                     "PRAGMA page_size=" + std::to_string(size) +
                                         "; PRAGMA default_cache_size=700; VACUUM;");
                         },
                         "", size});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::mt19937 rng(7);
        fs::remove_all(dir / "A");
        fs::remove_all(dir / "B");
        makeRandomSources(source, rng, 60);
        c.mutate();
        copyAndTidy(dir / "A", false, "20240101", "20241231");
        db::CopyResult refused{db::CopyOutcome::Done, {}, 0, {}};
        const std::uint64_t leftOut =
            copyAndTidy(dir / "B", true, "20240101", "20241231", &refused);
        if (!c.refusedFile.empty()) {
            EXPECT_EQ(refused.outcome, db::CopyOutcome::SourceNotDatabase) << refused.message;
            EXPECT_NE(refused.message.find(c.refusedFile), std::string::npos) << refused.message;
            continue;
        }
        ASSERT_TRUE(refused.ok()) << refused.message;
        EXPECT_GT(leftOut, 0u);
        for (const schema::Table& t : schema::tables())
            EXPECT_EQ(rowsOf(copyOf(dir / "B", t), t), rowsOf(copyOf(dir / "A", t), t)) << t.name;
        if (c.pageSize)
            for (schema::Database d : kDatabases)
                for (const char* folder : {"A", "B"}) {
                    const fs::path copy = dir / folder / "BKUP" / schema::defaultFileName(d);
                    EXPECT_EQ(scalar(copy, "PRAGMA page_size"), c.pageSize) << copy;
                    EXPECT_EQ(scalar(copy, "PRAGMA default_cache_size"), 700) << copy;
                }
    }
}

// A filtered copy of plain rows holds nothing for the walk to delete: the tidy-up shows
// that from the rows and walks no table, and the copies hold what a whole copy and the walk
// leave. One odd row the filter keeps for the walk to judge (in or out of the period) makes
// its table walked, and only that table. A whole copy is walked everywhere.
TEST_F(FilteredCopy, tidyUpWalksOnlyTablesThatMayHoldRowsToDelete) {
    struct Odd {
        std::string label, table, sql;  // one row added to `table` of the sources
    };
    const std::vector<Odd> odds = {
        {"plain rows only", "", ""},
        {"a receipt dated by a blob in the period", "領収書",
         "INSERT INTO \"領収書\"(\"日付\", \"仕入先名\", \"金額\") "
         "VALUES (CAST('20240301' AS BLOB), 'N', 1)"},
        {"a change log row dated by a blob outside", "RyoUpLOG",
         "INSERT INTO \"RyoUpLOG\"(\"HenkoYMDhms\", \"日付\") "
         "VALUES ('20240301000000', CAST('2023' AS BLOB))"},
        {"a classification on the start key", "領収書分類",
         "INSERT INTO \"領収書分類\"(\"日付\", \"仕入先名\", \"金額\", \"分類\") "
         "VALUES ('00000000', 'N', 1, '1')"},
        {"a classification log row whose key is a blob", "HatuRyoUpBLOG",
         "INSERT INTO \"HatuRyoUpBLOG\"(\"HenkoYMDhms\", \"日付\") VALUES (x'3230', '20230101')"},
    };
    const char* const periods[][2] = {{"20240101", "20241231"}, {"20240101", "20240101 "}};
    for (const auto& period : periods)
        for (const Odd& odd : odds) {
            SCOPED_TRACE(odd.label + ", period " + period[0] + ".." + period[1]);
            std::mt19937 rng(3);
            fs::remove_all(dir / "A");
            fs::remove_all(dir / "B");
            makeRandomSources(source, rng, 60, true);
            if (!odd.table.empty())
                testing_support::execSql(
                    source / schema::defaultFileName(schema::table(odd.table).database), odd.sql);
            copyAndTidy(dir / "A", false, period[0], period[1]);
            for (const tables::TableTidied& t : tidied)
                EXPECT_FALSE(t.proven) << t.table.toStdString();
            copyAndTidy(dir / "B", true, period[0], period[1]);
            ASSERT_EQ(tidied.size(), 8u);
            for (const tables::TableTidied& t : tidied) {
                EXPECT_EQ(t.proven, t.table.toStdString() != odd.table) << t.table.toStdString();
                EXPECT_TRUE(!t.proven || t.deleted == 0) << t.table.toStdString();
            }
            for (const schema::Table& t : schema::tables())
                EXPECT_EQ(rowsOf(copyOf(dir / "B", t), t), rowsOf(copyOf(dir / "A", t), t))
                    << t.name;
        }
}

TEST_F(FilteredCopy, tidiedCopiesKeepAlmostNoFreePagesAndNothingOfADeletedRow) {
    testing_support::SampleInstallation inst;
    ASSERT_TRUE(inst.build({.firstYear = 2022, .years = 3, .rows = 6000, .pdfsPerMonth = 0}));
    source = inst.data();
    // A deleted receipt's words must not stay readable in the file.
    testing_support::execSql(source / "ZNpdf.mdb",
                             "UPDATE 領収書 SET 摘要 = 'SECRET-' || rowid WHERE 日付 < '20230101'");
    copyAndTidy(dir / "A", false, "20230101", "20231231");
    copyAndTidy(dir / "B", true, "20230101", "20231231");
    for (schema::Database d : kDatabases) {
        const std::string name = schema::defaultFileName(d);
        SCOPED_TRACE(name);
        for (const char* folder : {"A", "B"}) {
            const std::string bytes = testing_support::readFile(dir / folder / "BKUP" / name);
            EXPECT_EQ(bytes.find("SECRET-"), std::string::npos) << folder;
        }
        const fs::path copy = dir / "B" / "BKUP" / name;
        const double free = scalar(copy, "PRAGMA freelist_count");
        const double pages = scalar(copy, "PRAGMA page_count");
        EXPECT_LE(free, 0.02 * pages) << free << " free pages of " << pages;
        // The whole copy, tidied the same way, is mostly free pages.
        EXPECT_GT(scalar(dir / "A" / "BKUP" / name, "PRAGMA freelist_count"), 10 * free);
    }
}

}  // namespace

namespace {

TEST(MkSampleLimits, tooManyRowsADayAreRefusedBeforeAnyFileIsTouched) {
    testing_support::TempDir dir;
    mksample::Options o;
    o.dir = dir / "inst";
    o.rows = 400;
    o.years = 1;
    o.pdfsPerMonth = 0;
    std::string error;
    ASSERT_TRUE(mksample::makeInstallation(o, error)) << error;
    const std::string before = testing_support::readFile(o.dir / "DATA" / "ZNpdf.mdb");
    o.rows = 86400L * 366;  // more rows a day than the keys can keep apart
    EXPECT_FALSE(mksample::makeInstallation(o, error));
    EXPECT_NE(error.find("rows a day"), std::string::npos) << error;
    EXPECT_EQ(testing_support::readFile(o.dir / "DATA" / "ZNpdf.mdb"), before);
    for (const auto& e : fs::directory_iterator(o.dir / "DATA"))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
}

}  // namespace
