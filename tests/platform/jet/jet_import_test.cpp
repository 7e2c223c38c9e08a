// The converter from Jet files of the receipt system (written by our test writer) into
// SQLite copies with our layouts, and the tarnwick-jet-import command.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jet_fixtures.h"
#include "jet_product.h"
#include "jetimport/jet_import.h"
#include "sample_installation.h"
#include "tables/schema.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using jetimport::Result;

namespace {

// Every row of every table of a SQLite file as text, in rowid order: type letter and value.
std::vector<std::string> dumpSqlite(const fs::path& file, schema::Database database) {
    // The file is opened read-only, so dumping the reference database for comparison cannot change
    // it.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> out;
    for (const schema::Table* t : schema::tablesOf(database)) {
        const std::string sql =
            "SELECT * FROM " + schema::quoteIdentifier(t->name) + " ORDER BY rowid";
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << t->name;
        // st stays null when preparing failed; the EXPECT above reports that, and the table's rows
        // are skipped.
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::string row = t->name;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const int type = sqlite3_column_type(st, i);
                row += "|";
                row += type == SQLITE_NULL ? "N" : type == SQLITE_INTEGER ? "I" : "T";
                if (type != SQLITE_NULL)
                    row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Reads the whole file as raw bytes, so a Jet file can be compared before and after conversion.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorting makes two listings comparable whatever order the directory iterator yields.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class JetImportRoundTrip : public ::testing::TestWithParam<jet::Version> {};

TEST_P(JetImportRoundTrip, EveryRowOfEveryProductDatabaseComesBackAsItWas) {
    // A sample site with .years = 3 and .rows = 400; its SQLite databases are the reference.
    const testing_support::SampleInstallation site(
        {.firstYear = 0, .years = 3, .rows = 400, .pdfsPerMonth = 0});
    testing_support::TempDir work;
    for (auto database :
         {schema::Database::Main, schema::Database::Log, schema::Database::Classification}) {
        SCOPED_TRACE(schema::defaultFileName(database));
        const fs::path source = site.data() / schema::defaultFileName(database);
        const fs::path jetFile = work / "src" / schema::defaultFileName(database);
        fs::create_directories(jetFile.parent_path());
        // Each reference database is written out as a Jet file of the parameter's version and then
        // converted back to SQLite; the two dumps must match row for row in rowid order.
        jet::writeProductDatabase(source, jetFile, GetParam(), database);
        const std::string before = bytesOf(jetFile);
        const auto beside = listing(jetFile.parent_path());
        const fs::path out = work / (schema::defaultFileName(database) + ".sqlite");
        const jetimport::Outcome o = jetimport::convert(jetFile.string(), out.string());
        ASSERT_EQ(o.result, Result::Done) << o.message;
        EXPECT_EQ(dumpSqlite(out, database), dumpSqlite(source, database));
        // The outcome lists one entry per table of the database's layout.
        EXPECT_EQ(o.tables.size(), schema::tablesOf(database).size());
        // The source is only read: the same bytes, nothing beside it.
        EXPECT_EQ(bytesOf(jetFile), before);
        EXPECT_EQ(listing(jetFile.parent_path()), beside);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, JetImportRoundTrip,
                         ::testing::Values(jet::Version::Jet3, jet::Version::Jet4));

// A main database with hand-picked rows in 領収書 (発行領収書 empty).
struct Edge {
    jet::Writer w;
    int receipts;
    std::int64_t amount = 0;
    // Sets up both tables of the main database; only 領収書 gets rows, through add.
    explicit Edge(jet::Version v, jet::Options o = {}) : w(v, o) {
        receipts = w.addTable(jet::productTable(schema::table("領収書")));
        w.addTable(jet::productTable(schema::table("発行領収書")));
    }
    // A row with its key (日付, 仕入先名, a new 金額), 摘要 and 出荷日; the rest NULL.
    void add(const std::string& date, const std::string& name, const jet::Cell& remark,
             const jet::Cell& shipped, jet::Slot slot = jet::Slot::Normal) {
        const auto& t = schema::table("領収書");
        std::vector<jet::Cell> cells(t.columns.size());
        cells[0] = date;
        cells[1] = name;
        // Pre-increment gives 金額 values of 1, 2, 3 and so on, so rows that share a date and a name
        // still have distinct keys.
        cells[2] = ++amount;
        cells[9] = remark;
        cells[10] = shipped;
        w.addRow(receipts, cells, slot);
    }
};

class JetImportValues : public ::testing::TestWithParam<jet::Version> {};

TEST_P(JetImportValues, TextDatesNullAndRowPlacesSurvive) {
    const bool jet4 = GetParam() == jet::Version::Jet4;
    Edge e(GetParam());
    struct Row {
        std::string name;
        jet::Cell remark;
        jet::Cell shipped;
        jet::Slot slot;
        const char* want;  // 仕入先名|摘要|出荷日 as dumped
    };
    const std::string kanji = "\\～㈱①Ⅲ髙ソ表ｶﾅ";
    const std::vector<Row> rows = {
        {"a", std::string(""), std::nullopt, jet::Slot::Normal, "Ta|T|N"},
        {"b", std::nullopt, jet::dateOf(1899, 12, 29, 6), jet::Slot::Normal,
         "Tb|N|T1899-12-29 06:00:00"},
        {kanji, kanji, jet::dateOf(9999, 12, 31, 23, 59, 59), jet::Slot::Relocated,
         "T\\～㈱①Ⅲ髙ソ表ｶﾅ|T\\～㈱①Ⅲ髙ソ表ｶﾅ|T9999-12-31 23:59:59"},
        {"消えた行", std::nullopt, std::nullopt, jet::Slot::Deleted, nullptr},
        {jet4 ? "𠮷野家" : "吉野家", std::nullopt, jet::dateOf(100, 1, 1), jet::Slot::Normal,
         jet4 ? "T𠮷野家|N|T0100-01-01 00:00:00" : "T吉野家|N|T0100-01-01 00:00:00"},
        // An empty text after a longer one in the same column stays empty.
        {"c", std::string("前の行の摘要"), std::nullopt, jet::Slot::Normal, "Tc|T前の行の摘要|N"},
        {"d", std::string(""), std::nullopt, jet::Slot::Normal, "Td|T|N"},
    };
    // All seven hand-picked rows share the date 20240101, which later picks them out of the dump.
    for (const Row& r : rows) e.add("20240101", r.name, r.remark, r.shipped, r.slot);
    // Enough rows to fill several pages.
    for (int i = 0; i < 3000; ++i)
        e.add("20240201", std::string(60, 'x'), std::nullopt, std::nullopt);
    testing_support::TempDir dir;
    e.w.write(dir / "ZNpdf.mdb");
    const jetimport::Outcome o =
        jetimport::convert((dir / "ZNpdf.mdb").string(), (dir / "out.sqlite").string());
    ASSERT_EQ(o.result, Result::Done) << o.message;
    // Seven hand-picked rows plus 3000 filler rows, less the one in a Deleted slot: 7 + 3000 - 1 =
    // 3006.
    ASSERT_EQ(o.tables.front().rows, 3006u);
    const auto dumped = dumpSqlite(dir / "out.sqlite", schema::Database::Main);
    std::vector<std::string> got;
    for (const std::string& row : dumped) {
        // rfind at position 0 is a prefix test, so only the 20240101 rows of 領収書 are kept.
        if (row.rfind("領収書|T20240101", 0) != 0) continue;
        std::vector<std::string> cols;
        std::stringstream s(row);
        for (std::string c; std::getline(s, c, '|');) cols.push_back(c);
        // cols[0] is the table name, so each field sits one place later than its cell index: 仕入先名
        // at 2, 摘要 at 10 and 出荷日 at 11.
        got.push_back(cols[2] + "|" + cols[10] + "|" + cols[11]);
    }
    std::vector<std::string> want;
    // The Deleted row has no expected text and must not appear in the output.
    for (const Row& r : rows)
        if (r.want) want.push_back(r.want);
    // Both sides are sorted, so the Relocated row passes wherever it lands in rowid order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Versions, JetImportValues,
                         ::testing::Values(jet::Version::Jet3, jet::Version::Jet4));

// One refusal case: a label for SCOPED_TRACE, a function that writes the bad file, the expected
// Result and a text the message must contain.
struct Bad {
    const char* what;
    std::function<void(const fs::path&)> make;
    Result result;
    const char* says;
};

TEST(JetImport, RefusesWhatIsNotTheReceiptSystemsDatabaseAndLeavesNoTarget) {
    // Builds a maker of Jet 4 files whose 領収書 is the product table after change is applied, with
    // an unchanged 発行領収書 beside it.
    auto tableWith = [](const std::function<void(jet::Table&)>& change) {
        return [change](const fs::path& file) {
            jet::Writer w(jet::Version::Jet4);
            jet::Table t = jet::productTable(schema::table("領収書"));
            change(t);
            w.addTable(t);
            w.addTable(jet::productTable(schema::table("発行領収書")));
            w.write(file);
        };
    };
    const std::vector<Bad> cases = {
        {"a table missing",
         [](const fs::path& f) {
             // A Jet 3 file with only 領収書, so the converter must name the absent 発行領収書.
             jet::Writer w(jet::Version::Jet3);
             w.addTable(jet::productTable(schema::table("領収書")));
             w.write(f);
         },
         Result::Refused, "has no table 発行領収書"},
        {"a column missing",
         tableWith([](jet::Table& t) { t.columns.erase(t.columns.begin() + 2); }), Result::Refused,
         "has no column 金額"},
        {"a column of another type",
         tableWith([](jet::Table& t) { t.columns[2].type = jet::ColumnType::Text; }),
         Result::Refused, "column 金額"},
        {"a text column wider than ours", tableWith([](jet::Table& t) { t.columns[1].size = 81; }),
         Result::Refused, "column 仕入先名"},
        {"a column we do not have", tableWith([](jet::Table& t) {
             // An extra column is refused as well, not ignored.
             t.columns.push_back({"extra", jet::ColumnType::Long});
         }),
         Result::Refused, "column extra"},
        {"another application's file",
         [](const fs::path& f) {
             jet::Writer w(jet::Version::Jet4);
             w.addTable({"Customers", {{"Name", jet::ColumnType::Text, 50}}});
             w.write(f);
         },
         Result::Refused, "none of the receipt system's tables"},
        {"not a database", [](const fs::path& f) { testing_support::writeFile(f, "hello"); },
         Result::Refused, "not a Jet database"},
    };
    // Each case gets its own folder, so the final listing shows exactly what convert left behind:
    // the source and nothing else, with no target and no partial file.
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const fs::path src = dir / "ZNpdf.mdb";
        c.make(src);
        const jetimport::Outcome o =
            jetimport::convert(src.string(), (dir / "out.sqlite").string());
        EXPECT_EQ(o.result, c.result) << o.message;
        // The message names the source file as well as the reason.
        EXPECT_NE(o.message.find("ZNpdf.mdb"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"ZNpdf.mdb"});
    }
}

TEST(JetImport, AnExistingTargetIsNeverReplaced) {
    testing_support::TempDir dir;
    Edge e(jet::Version::Jet4);
    e.w.write(dir / "ZNpdf.mdb");
    // The target exists beforehand, and its content must survive the refused conversion unchanged.
    testing_support::writeFile(dir / "out.sqlite", "keep me");
    const auto o = jetimport::convert((dir / "ZNpdf.mdb").string(), (dir / "out.sqlite").string());
    EXPECT_EQ(o.result, Result::Refused);
    EXPECT_EQ(testing_support::readFile(dir / "out.sqlite"), "keep me");
}

TEST(JetImportCommand, ExitStatusSaysDoneFailedRefusedOrUsage) {
    testing_support::TempDir dir;
    Edge e(jet::Version::Jet3);
    e.add("20240101", "a", std::nullopt, std::nullopt);
    e.w.write(dir / "ZNpdf.mdb");
    // Runs the built command, waits up to 60 seconds, optionally keeps its stderr, and returns its
    // exit status.
    const auto run = [&](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(TARNWICK_JET_IMPORT, args);
        p.waitForFinished(60000);
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    const QString d = QString::fromStdString(dir.str()) + "/";
    QString err;
    // 64 is the usage status: no arguments, a single path, or an unknown --expect value.
    EXPECT_EQ(run({}), 64);
    EXPECT_EQ(run({d + "ZNpdf.mdb"}), 64);
    EXPECT_EQ(run({"--expect", "bogus", d + "ZNpdf.mdb", d + "a.sqlite"}), 64);
    // --expect log on a main database is a refusal with status 2, and the message names the log
    // table it lacks.
    EXPECT_EQ(run({"--expect", "log", d + "ZNpdf.mdb", d + "a.sqlite"}, &err), 2);
    EXPECT_TRUE(err.contains("has no table RyoUpLOG")) << err.toStdString();
    // --expect main matches the file, so the conversion finishes with status 0 and creates
    // a.sqlite.
    EXPECT_EQ(run({"--expect", "main", d + "ZNpdf.mdb", d + "a.sqlite"}), 0);
    EXPECT_TRUE(fs::exists(dir / "a.sqlite"));
    // The same run again is refused because a.sqlite now exists, and the message names that file.
    EXPECT_EQ(run({d + "ZNpdf.mdb", d + "a.sqlite"}, &err), 2);
    EXPECT_TRUE(err.contains("a.sqlite")) << err.toStdString();
    // A damaged fixture gives status 1, which differs from a refusal's 2; this part runs only when
    // the archive is present.
    if (const auto fx = jet_testing::fixtures()) {
        EXPECT_EQ(run({QString::fromStdString((*fx / "derived" / "bad-torn-page.mdb").string()),
                       d + "b.sqlite"},
                      &err),
                  1);
        EXPECT_TRUE(err.contains("bad-torn-page.mdb")) << err.toStdString();
    }
}

}  // namespace
