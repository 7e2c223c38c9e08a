// The product's three databases written as Jet files from a sample installation: both
// independent readers must find exactly the eight tables with their columns and every
// row as the SQLite original holds it.

#include "jet_product.h"
#include "jet_installation.h"
#include "readers.h"
#include "temp_dir.h"

#include <QJsonArray>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using jetcheck::mdbExport;
using jetcheck::mdbReaderPrefix;
using jetcheck::mdbReaderRead;
using jetcheck::mdbTables;

namespace {

using Row = std::vector<std::optional<std::string>>;

// Reads every row of table t from the SQLite file in rowid order. Each value is SQLite's text
// rendering of it, and SQL NULL is kept as nullopt, so each caller decides how a NULL should
// compare. Open and prepare failures are recorded with EXPECT rather than ASSERT, because a fatal
// assertion cannot be used in a function that returns a value.
std::vector<Row> sqliteRows(const fs::path& file, const schema::Table& t) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The table name goes through quoteIdentifier, so any name in the schema is taken literally.
    // Ordering by rowid gives insertion order, which is the order the readers' rows are compared
    // in.
    const std::string sql = "SELECT * FROM " + schema::quoteIdentifier(t.name) + " ORDER BY rowid";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::vector<Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row r;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            r.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                            ? std::nullopt
                            : std::optional<std::string>(
                                  reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A stored day number (whole seconds) as "YYYY-MM-DD HH:MM:SS", days from 1899-12-30 on.
std::string dateText(double days) {
    using namespace std::chrono;
    // Rounding to whole seconds first stops a fraction such as 0.25 (06:00) from landing a second
    // short through floating error. Example: 1.5 days gives 129600 s, which is one day after
    // 1899-12-30 (1899-12-31) plus 43200 s, i.e. 12:00:00.
    const auto secs = static_cast<long long>(std::llround(days * 86400.0));
    const sys_days d = sys_days(year{1899} / December / 30) + std::chrono::days(secs / 86400);
    const year_month_day ymd(d);
    const long long s = secs % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// Turns one mdb-reader JSON value into the form sqliteRows gives, so a whole row can be compared
// with == against the SQLite row. Text is kept as it is, a date becomes dateText's string, and
// every other type becomes a whole number. JSON null stays nullopt, so NULL and "" remain distinct
// here, unlike in the libmdb test.
std::optional<std::string> readerValue(const QJsonValue& v, schema::Type type) {
    if (v.isNull()) return std::nullopt;
    if (type == schema::Type::Text) return v.toString().toStdString();
    if (type == schema::Type::Date) return dateText(v.toDouble());
    return std::to_string(static_cast<long long>(v.toDouble()));
}

// Indexed by schema::Type's numeric value to give the type name mdb-reader reports for a column;
// Byte is answered apart from the table.
const char* kReaderTypes[] = {"", "", "integer", "long", "", "", "", "datetime", "text"};
std::string readerType(schema::Type t) {
    return t == schema::Type::Byte ? "byte" : kReaderTypes[static_cast<int>(t)];
}

// The three product databases that every test below walks, in this order.
const schema::Database kDatabases[] = {schema::Database::Main, schema::Database::Log,
                                       schema::Database::Classification};

// Each test runs once per Jet version. SetUp builds a sample installation whose DATA directory
// holds the databases converted to that version, and site_.plain(db) gives the SQLite original to
// compare against.
class ProductJetFiles : public ::testing::TestWithParam<jet::Version> {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, since every check below reads the files this
        // build writes.
        ASSERT_TRUE(site_.build({.firstYear = 2023, .years = 2, .rows = 400, .pdfsPerMonth = 2},
                                GetParam()));
        // Only the three databases are left in DATA, each a Jet file of its version.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(site_.data()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"ZNpdf.mdb", "ZNpdfBun.mdb", "ZNpdfLog.mdb"}));
        for (auto db : kDatabases) {
            std::ifstream in(jetFile(db), std::ios::binary);
            // Reads the first 0x15 bytes: the text "Standard Jet DB" at offset 4 and the version
            // byte at 0x14, which must be 0 for Jet 3 and 1 for Jet 4.
            std::string head(0x15, '\0');
            in.read(head.data(), 0x15);
            EXPECT_EQ(head.substr(4, 15), "Standard Jet DB");
            EXPECT_EQ(head[0x14], GetParam() == jet::Version::Jet3 ? 0 : 1);
        }
    }
    // The converted database under its default product file name; sqliteFile is the SQLite
    // original it was built from.
    fs::path jetFile(schema::Database db) const {
        return site_.data() / schema::defaultFileName(db);
    }
    fs::path sqliteFile(schema::Database db) const { return site_.plain(db); }
    testing_support::JetInstallation site_;
};

// libmdb (mdbtools) check. The table sets are compared after sorting, so only membership counts,
// not listing order. For each table, the export's first line must be the column names in schema
// order, and every following line must equal the SQLite row at the same position.
TEST_P(ProductJetFiles, LibmdbReadsTheTablesColumnsAndRows) {
    if (!jetcheck::haveMdbTools()) GTEST_SKIP() << "mdbtools is not installed";
    for (schema::Database db : kDatabases) {
        std::vector<std::string> want;
        for (const schema::Table* t : schema::tablesOf(db)) want.push_back(t->name);
        std::vector<std::string> got = mdbTables(jetFile(db));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        for (const schema::Table* t : schema::tablesOf(db)) {
            SCOPED_TRACE(t->name);
            const auto exported = mdbExport(jetFile(db), t->name);
            ASSERT_FALSE(exported.empty());
            std::vector<std::string> header;
            for (const schema::Column& c : t->columns) header.push_back(c.name);
            EXPECT_EQ(exported.front(), header);
            const std::vector<Row> rows = sqliteRows(sqliteFile(db), *t);
            // Export lines minus the header line must equal the SQLite row count; ASSERT_GT then
            // keeps an empty table from passing without any row being compared.
            ASSERT_EQ(exported.size() - 1, rows.size());
            ASSERT_GT(rows.size(), 0u);
            for (size_t r = 0; r < rows.size(); ++r) {
                std::vector<std::string> expect;
                for (const auto& v : rows[r]) expect.push_back(v.value_or(""));  // NULL reads as ""
                ASSERT_EQ(exported[r + 1], expect) << "row " << r + 1;
            }
        }
    }
}

// mdb-reader check, stricter than the libmdb one. NULL must stay null and "" must stay "", column
// names, types and text sizes must match, and the rowCount stored in the table definition must
// agree with the rows the reader actually returns.
TEST_P(ProductJetFiles, MdbReaderReadsTheSameWithNullKeptApartFromEmptyText) {
    if (mdbReaderPrefix().empty())
        GTEST_SKIP() << "node or the npm package mdb-reader is missing (scripts/install-deps)";
    const bool jet4 = GetParam() == jet::Version::Jet4;
    for (schema::Database db : kDatabases) {
        const QJsonObject tables = mdbReaderRead(jetFile(db))["tables"].toObject();
        EXPECT_EQ(tables.size(), static_cast<qsizetype>(schema::tablesOf(db).size()));
        for (const schema::Table* t : schema::tablesOf(db)) {
            SCOPED_TRACE(t->name);
            const QJsonObject got = tables[QString::fromStdString(t->name)].toObject();
            const QJsonArray cols = got["columns"].toArray();
            ASSERT_EQ(cols.size(), static_cast<qsizetype>(t->columns.size()));
            for (size_t i = 0; i < t->columns.size(); ++i) {
                const schema::Column& c = t->columns[i];
                const QJsonObject gc = cols[static_cast<qsizetype>(i)].toObject();
                EXPECT_EQ(gc["name"].toString().toStdString(), c.name);
                EXPECT_EQ(gc["type"].toString().toStdString(), readerType(c.type));
                if (c.type == schema::Type::Text) {
                    // A Jet 4 text column reports twice its character size, a Jet 3 one the size
                    // itself; for example, size 60 must read as 120 in Jet 4 and as 60 in Jet 3.
                    EXPECT_EQ(gc["size"].toInt(), jet4 ? 2 * c.size : c.size);
                }
            }
            const std::vector<Row> rows = sqliteRows(sqliteFile(db), *t);
            const QJsonArray data = got["rows"].toArray();
            // rowCount is the count the file states, while data is what the reader walked; both
            // must equal the SQLite row count.
            EXPECT_EQ(got["rowCount"].toInt(), static_cast<int>(rows.size()));
            ASSERT_EQ(data.size(), static_cast<qsizetype>(rows.size()));
            for (size_t r = 0; r < rows.size(); ++r) {
                const QJsonArray gr = data[static_cast<qsizetype>(r)].toArray();
                Row values;
                for (size_t i = 0; i < t->columns.size(); ++i)
                    values.push_back(
                        readerValue(gr[static_cast<qsizetype>(i)], t->columns[i].type));
                ASSERT_EQ(values, rows[r]) << "row " << r + 1;
            }
        }
    }
}

// Names the two instances for their test names; Jet 3 files here hold their text in CP932.
INSTANTIATE_TEST_SUITE_P(Versions, ProductJetFiles,
                         ::testing::Values(jet::Version::Jet3, jet::Version::Jet4),
                         [](const auto& info) {
                             return info.param == jet::Version::Jet3 ? "Jet3Cp932" : "Jet4";
                         });

// The row hook lets a test move rows to overflow pages and leave deleted ones behind: the
// file then holds exactly the rows not deleted, each once.
TEST(ProductJetHook, RelocatedAndDeletedRowsLeaveExactlyTheLiveRows) {
    if (!jetcheck::haveMdbTools()) GTEST_SKIP() << "mdbtools is not installed";
    testing_support::SampleInstallation dir;
    ASSERT_TRUE(dir.build({.firstYear = 2024, .years = 1, .rows = 300, .pdfsPerMonth = 2}));
    const fs::path sqlite = dir.data() / "ZNpdf.mdb";
    // Writes the Main database straight to a Jet 3 file, with a hook called for every row of every
    // table; n counts rows from 1. Rows 7, 14, 21 and so on become deleted slots, and rows 3, 13,
    // 23 and so on are relocated. A row such as 63 matches both tests and is deleted, because the
    // first test wins.
    jet::Writer w(jet::Version::Jet3);
    jet::addProductTables(
        w, sqlite, schema::Database::Main,
        [](const schema::Table&, std::int64_t n, std::vector<jet::Cell>&, jet::Slot& slot) {
            if (n % 7 == 0)
                slot = jet::Slot::Deleted;
            else if (n % 10 == 3)
                slot = jet::Slot::Relocated;
        });
    const fs::path file = dir / "hook.mdb";
    w.write(file);
    // Only table 領収書 is compared, although the hook applied to every table.
    const schema::Table& t = schema::table("領収書");
    std::vector<std::vector<std::string>> want;
    const std::vector<Row> rows = sqliteRows(sqlite, t);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Leaves out exactly the rows the hook deleted: i counts from 0 while n counted from 1, so
        // i = 6 is row 7.
        if ((i + 1) % 7 == 0) continue;
        std::vector<std::string> r;
        for (const auto& v : rows[i]) r.push_back(v.value_or(""));
        want.push_back(std::move(r));
    }
    auto got = mdbExport(file, t.name);
    // Drops the header line, then sorts both sides, because relocated rows need not come back in
    // their original order. The size check comes first, so a missing or doubled row is reported as
    // a count.
    got.erase(got.begin());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

}  // namespace
