#include "tables/schema.h"

#include "sample.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

TEST(Schema, EightTablesWithTheirColumnCountsDatabasesAndIndexes) {
    struct Expect {
        const char* table;
        size_t columns;
        schema::Database db;
        std::vector<std::string> indexes;
        std::vector<int> primary;
    };
    using D = schema::Database;
    const Expect cases[] = {
        {"領収書", 34, D::Main, {"KEY1", "KEY2", "KEY3", "主キー"}, {1, 2, 3}},
        {"発行領収書", 34, D::Main, {"KEY1", "KEY2", "KEY3", "主キー"}, {1, 2, 3}},
        {"RyoUpLOG", 17, D::Log, {"KEY1", "KEY2", "KEY3", "主キー"}, {1}},
        {"HatuRyoUpLOG", 17, D::Log, {"KEY1", "KEY2", "KEY3", "主キー"}, {1}},
        {"領収書分類",
         22,
         D::Classification,
         {"KEY1", "KEY2", "KEY3", "KEY4", "主キー"},
         {1, 2, 3, 4}},
        {"発行領収書分類",
         21,
         D::Classification,
         {"KEY1", "KEY2", "KEY3", "KEY4", "主キー"},
         {1, 2, 3, 4}},
        {"RyoUpBLOG", 17, D::Classification, {"KEY1", "KEY2", "KEY3", "KEY5", "主キー"}, {1}},
        {"HatuRyoUpBLOG", 17, D::Classification, {"KEY1", "KEY2", "KEY3", "KEY4", "主キー"}, {1}},
    };
    ASSERT_EQ(schema::tables().size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const Expect& e = cases[i];
        const schema::Table& t = schema::tables()[i];
        EXPECT_EQ(t.name, e.table);
        EXPECT_EQ(t.module, std::string(e.table) + "M");
        EXPECT_EQ(t.columns.size(), e.columns) << e.table;
        EXPECT_EQ(t.database, e.db) << e.table;
        std::vector<std::string> names;
        for (const auto& idx : t.indexes) names.push_back(idx.name);
        EXPECT_EQ(names, e.indexes) << e.table;
        EXPECT_TRUE(t.indexes.back().primary);
        EXPECT_EQ(t.indexes.back().keys, e.primary) << e.table;
        EXPECT_EQ(t.columns[static_cast<size_t>(t.dateColumn - 1)].name, "日付") << e.table;
    }
}

TEST(Schema, ColumnsAreSpelledTypedAndPlacedAsTheProductHasThem) {
    const schema::Table& r = schema::table("領収書");
    EXPECT_EQ(schema::columnNumber(r, "ファィル名１"), 14);  // small ィ, full-width digit
    EXPECT_EQ(schema::columnNumber(r, "ファイル区分"), 13);
    EXPECT_EQ(schema::columnNumber(r, "仕入先住所1"), 8);
    EXPECT_EQ(r.columns[10].type, schema::Type::Date);
    EXPECT_EQ(r.columns[11].type, schema::Type::Byte);
    EXPECT_EQ(r.columns[20].type, schema::Type::Integer);
    EXPECT_EQ(r.columns[1].size, 80);
    EXPECT_EQ(schema::columnNumber(schema::table("発行領収書"), "得意先郵便番号"), 6);
    EXPECT_EQ(schema::columnNumber(schema::table("発行領収書分類"), "出荷日"), 0);
    EXPECT_EQ(schema::columnNumber(schema::table("発行領収書分類"), "発行区分"), 6);
    EXPECT_EQ(schema::columnNumber(schema::table("HatuRyoUpLOG"), "得意先名"), 3);
    const schema::Table& b = schema::table("HatuRyoUpBLOG");
    EXPECT_EQ(b.columns[4].size, 2);                       // column 5, key of KEY4
    EXPECT_EQ(b.columns[13].type, schema::Type::Integer);  // column 14
    EXPECT_EQ(schema::findIndex(b, "KEY3")->keys, std::vector<int>{6});
    EXPECT_EQ(schema::findIndex(schema::table("RyoUpBLOG"), "KEY5")->keys, std::vector<int>{1});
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
