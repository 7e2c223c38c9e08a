#include "tables/schema.h"

#include "sample.h"
#include "sample_installation.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

// The product's tables as the year copy, its tidy-up and the restore tools meet them in a
// sample installation's databases. Table, file, index and column names are spelled out
// here as the product's files hold them, not taken from the schema code.
struct ProductTable {
    const char* table;
    const char* file;
    const char* walkIndex;   // the index the tidy-up walks
    const char* walkColumn;  // its first key column
    const char* startKey;    // the walk starts above this
    const char* keyChange;   // an assignment that gives a row another primary key
    int columns;
};

const ProductTable kTables[] = {
    {"領収書", "ZNpdf.mdb", "主キー", "日付", "00000000", "金額 = -1", 34},
    {"発行領収書", "ZNpdf.mdb", "主キー", "日付", "00000000", "金額 = -1", 34},
    {"RyoUpLOG", "ZNpdfLog.mdb", "KEY1", "日付", "0", "HenkoYMDhms = 'x'", 17},
    {"HatuRyoUpLOG", "ZNpdfLog.mdb", "KEY1", "日付", "0", "HenkoYMDhms = 'x'", 17},
    {"領収書分類", "ZNpdfBun.mdb", "主キー", "日付", "00000000", "金額 = -1", 22},
    {"発行領収書分類", "ZNpdfBun.mdb", "主キー", "日付", "00000000", "金額 = -1", 21},
    {"RyoUpBLOG", "ZNpdfBun.mdb", "主キー", "HenkoYMDhms", "0", "HenkoYMDhms = 'x'", 17},
    {"HatuRyoUpBLOG", "ZNpdfBun.mdb", "主キー", "HenkoYMDhms", "0", "HenkoYMDhms = 'x'", 17},
};

std::string q(const std::string& name) {
    return schema::quoteIdentifier(name);
}

// One open database; every statement's failure is kept as the last error.
class Db {
  public:
    explicit Db(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << file;
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The first column of every row as text; empty with `error` set when it fails.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return values;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* v = sqlite3_column_text(st, 0);
            values.emplace_back(v ? reinterpret_cast<const char*>(v) : "<NULL>");
        }
        sqlite3_finalize(st);
        return values;
    }
    long long count(const std::string& sql) {
        const auto v = column(sql);
        return v.empty() ? -1 : std::stoll(v.front());
    }
    int columnCount(const std::string& table) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT * FROM " + q(table);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
        const int n = sqlite3_column_count(st);
        sqlite3_finalize(st);
        return n;
    }
    // The result code of one statement.
    int exec(const std::string& sql) {
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) error = sqlite3_errmsg(db_);
        return rc;
    }

    std::string error;

  private:
    sqlite3* db_ = nullptr;
};

class ProductTables : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site = new testing_support::SampleInstallation(
            {.firstYear = 2023, .years = 2, .rows = 300, .pdfsPerMonth = 0});
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    static testing_support::SampleInstallation* site;
};
testing_support::SampleInstallation* ProductTables::site = nullptr;

// The tidy-up reads each table on one index from a start key and keeps a row by its date:
// the index leads with the column the start key is for, every row worth keeping lies above
// the start key, the walk meets the rows in that column's order, and the dates are the
// eight-digit texts the period is compared with.
TEST_F(ProductTables, TheTidyUpsWalkFindsEveryRowInOrderAndReadsItsDate) {
    for (const ProductTable& t : kTables) {
        SCOPED_TRACE(t.table);
        Db db(site->data() / t.file);
        const std::string table = q(t.table), col = q(t.walkColumn);
        // Read through the walked index: the rows come in the order of the start key's
        // column only when the index leads with it.
        const auto walked = db.column("SELECT " + col + " FROM " + table + " INDEXED BY " +
                                      q(std::string(t.table) + "." + t.walkIndex) + " WHERE " +
                                      col + " > '" + t.startKey + "'");
        EXPECT_EQ(db.error, "");
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        EXPECT_EQ(static_cast<long long>(walked.size()),
                  db.count("SELECT count(*) FROM " + table + " WHERE " + col + " GLOB '[0-9]*'"));
        EXPECT_GT(walked.size(), 0u);

        const schema::Table& known = schema::table(t.table);
        EXPECT_EQ(known.columns[static_cast<size_t>(known.dateColumn - 1)].name, "日付")
            << "the column the code keeps rows by";
        const std::string date = q("日付");
        const auto in = [&](const char* from, const char* to) {
            return db.count("SELECT count(*) FROM " + table + " WHERE " + date + " BETWEEN '" +
                            from + "' AND '" + to + "'");
        };
        EXPECT_GT(in("20230101", "20231231"), 0);
        EXPECT_GT(in("20240101", "20241231"), 0);
        EXPECT_EQ(in("20230101", "20231231") + in("20240101", "20241231"),
                  db.count("SELECT count(*) FROM " + table + " WHERE " + date +
                           " GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'"));
        EXPECT_EQ(db.count("SELECT count(*) FROM " + table + " WHERE length(" + date + ") <> 8"),
                  db.count("SELECT count(*) FROM " + table + " WHERE " + date + " IS NULL OR " +
                           date + " = ''"));
    }
}

// A table module refuses a table whose column count is not the product's; 主キー is the
// primary key: a second row with the same key is refused, one with another key taken.
TEST_F(ProductTables, EachTableHasTheProductsColumnsAndKeepsItsPrimaryKeyUnique) {
    testing_support::TempDir work;
    for (const ProductTable& t : kTables) {
        SCOPED_TRACE(t.table);
        const fs::path file = work / t.file;
        if (!fs::exists(file)) fs::copy_file(site->data() / t.file, file);
        Db db(file);
        EXPECT_EQ(db.columnCount(t.table), t.columns);
        const std::string table = q(t.table);
        EXPECT_EQ(db.exec("INSERT INTO " + table + " SELECT * FROM " + table + " LIMIT 1"),
                  SQLITE_CONSTRAINT)
            << db.error;
        EXPECT_EQ(db.exec("CREATE TEMP TABLE one AS SELECT * FROM " + table +
                          " LIMIT 1;"
                          "UPDATE one SET " +
                          t.keyChange +
                          ";"
                          "INSERT INTO " +
                          table + " SELECT * FROM one; DROP TABLE one"),
                  SQLITE_OK)
            << db.error;
    }
}

// Columns and indexes the program and the restore tools use by name, in the product's
// spelling (a small ィ and a full-width digit in ファィル名１), and 出荷日 only where the
// product has it.
TEST_F(ProductTables, ColumnsAndIndexesUsedByNameAreThereInTheProductsSpelling) {
    struct Read {
        const char* file;
        const char* sql;
        bool there;
    } reads[] = {
        {"ZNpdf.mdb", "SELECT ファィル名１, ファイル区分, 仕入先住所1, 出荷日 FROM 領収書", true},
        {"ZNpdf.mdb", "SELECT 得意先郵便番号, 出荷日 FROM 発行領収書", true},
        {"ZNpdf.mdb", "SELECT ファイル名１ FROM 領収書", false},
        {"ZNpdfLog.mdb", "SELECT 得意先名, 会社コード FROM HatuRyoUpLOG", true},
        {"ZNpdfBun.mdb", "SELECT 分類, 出荷日 FROM 領収書分類", true},
        {"ZNpdfBun.mdb", "SELECT 発行区分 FROM 発行領収書分類", true},
        {"ZNpdfBun.mdb", "SELECT 出荷日 FROM 発行領収書分類", false},
        // The classification logs' indexes, as their seeks name them.
        {"ZNpdfBun.mdb",
         "SELECT 1 FROM RyoUpBLOG INDEXED BY \"RyoUpBLOG.KEY5\" WHERE HenkoYMDhms > ''", true},
        {"ZNpdfBun.mdb",
         "SELECT 1 FROM HatuRyoUpBLOG INDEXED BY \"HatuRyoUpBLOG.KEY3\" WHERE 会社コード > ''",
         true},
        {"ZNpdfBun.mdb",
         "SELECT 1 FROM HatuRyoUpBLOG INDEXED BY \"HatuRyoUpBLOG.KEY4\" WHERE 分類 > ''", true},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.sql);
        Db db(site->data() / r.file);
        (void)db.column(r.sql);
        EXPECT_EQ(db.error.empty(), r.there) << db.error;
    }
}

TEST(Schema, IndexesAreStoredUnderTheirTablesNameInOneDatabase) {
    testing_support::TempDir dir;
    const fs::path file = dir / "ZNpdf.mdb";
    std::string error;
    ASSERT_TRUE(mksample::createEmptyDatabase(file, 1, error)) << error;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::set<std::string> names;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='index'", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(names, (std::set<std::string>{"領収書.KEY1", "領収書.KEY2", "領収書.KEY3",
                                            "領収書.主キー", "発行領収書.KEY1", "発行領収書.KEY2",
                                            "発行領収書.KEY3", "発行領収書.主キー"}));
}

TEST(MkSample, MakesACompleteInstallationThatTheProgramCanStartOn) {
    testing_support::TempDir dir;
    mksample::Options o;
    o.dir = dir / "inst";
    o.rows = 200;
    o.years = 2;
    o.firstYear = 2023;
    o.pdfsPerMonth = 2;
    std::string error;
    ASSERT_TRUE(mksample::makeInstallation(o, error)) << error;
    const fs::path d = o.dir;
    for (const char* f :
         {"DATA/ZNpdf.mdb", "DATA/ZNpdfLog.mdb", "DATA/ZNpdfBun.mdb", "SYSTEM/ZNPass.mdb"})
        EXPECT_TRUE(fs::is_regular_file(d / f)) << f;
    EXPECT_EQ(testing_support::readFile(d / "config/Fendral/KALVO.ini"),
              "[DIR]\nFendralM=FendralM\n");
    const std::string ini = testing_support::readFile(d / "config/Fendral/FendralM.ini");
    EXPECT_NE(ini.find("HenDir=" + d.string() + "/DATA/\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("HenDB4=" + d.string() + "/DATA/ZNpdfBun.mdb\n"), std::string::npos);
    EXPECT_NE(ini.find("AppPath=" + d.string() + "/\n"), std::string::npos);

    int pdfs = 0;
    for (int y : {2023, 2024})
        for (int m = 1; m <= 12; ++m) {
            const fs::path month = d / "PDF" / std::to_string(y) / (m < 10 ? "B0" : "B1") +=
                std::to_string(m % 10);
            for (const auto& e : fs::directory_iterator(month)) {
                const std::string pdf = testing_support::readFile(e.path());
                EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n") && pdf.ends_with("%%EOF\n")) << e.path();
                const size_t at = pdf.rfind("startxref\n");
                ASSERT_NE(at, std::string::npos);
                EXPECT_EQ(pdf.compare(std::stoul(pdf.substr(at + 10)), 4, "xref"), 0) << e.path();
                ++pdfs;
            }
        }
    EXPECT_EQ(pdfs, 2 * 12 * 2);

    const std::string stub = (d / "Tarnwick2").string();
    ASSERT_EQ(std::system((stub + " 2024").c_str()), 0);
    ASSERT_EQ(std::system((stub + " 2023").c_str()), 0);
    EXPECT_EQ(testing_support::readFile(d / "Tarnwick2.log"), "2024\n2023\n");

    // Rows over both years in every table, 主キー unique, some 出荷日 NULL.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((d / "DATA/ZNpdf.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), min(日付), max(日付), sum(出荷日 IS NULL) FROM 領収書",
                       -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))).substr(0, 4),
              "2023");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))).substr(0, 4),
              "2024");
    EXPECT_GT(sqlite3_column_int(s, 3), 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

}  // namespace
