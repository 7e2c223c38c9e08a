// The table modules and the period tidy-up, against real database files made with the
// product's schema.

#include "tables/tidy_up.h"

#include "dao_fixture.h"
#include "fake_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing_support::Cell;
using testing_support::FakeClock;
using testing_support::FakeShell;
using testing_support::ProgramEnded;
using testing_support::Row;

// The closing box of each fatal end below: it follows the specific error box in the column-count,
// open-failure and lock-cancel cases, while the unregistered-index case ends with only one box.
const QString kFatal = QStringLiteral("プログラムは異常終了します。");

// A data folder with the three copies in its BKUP folder, as the year copy leaves it.
class TidyUpTest : public ::testing::Test {
  protected:
    // Each BkCopyList entry gets an empty first field, the copy's file name and that name without
    // its extension. An empty database of each kind is then made under BKUP, so every test starts
    // with three empty copies.
    void SetUp() override {
        copies[0] = {QString(), QStringLiteral("ZNpdf.mdb"), QStringLiteral("ZNpdf")};
        copies[1] = {QString(), QStringLiteral("ZNpdfLog.mdb"), QStringLiteral("ZNpdfLog")};
        copies[2] = {QString(), QStringLiteral("ZNpdfBun.mdb"), QStringLiteral("ZNpdfBun")};
        for (auto db :
             {schema::Database::Main, schema::Database::Log, schema::Database::Classification})
            testing_support::makeDatabase(copy(db), db);
    }

    fs::path copy(schema::Database db) const { return bkup / schema::defaultFileName(db); }
    // Maps a table name to its copy through the schema's database for it, so helpers can be given
    // a table name alone.
    fs::path copyOf(const std::string& table) const { return copy(schema::table(table).database); }

    void insert(const std::string& table, const Row& row) {
        testing_support::insertRow(copyOf(table), schema::table(table), row);
    }
    // Reads the date column, whichever position it has in the table, and sorts it as text so
    // insertion order never matters. A NULL comes back as "<NULL>", which sorts after digits: {"",
    // "20240102", "<NULL>"}.
    std::vector<std::string> dates(const std::string& table) const {
        const schema::Table& t = schema::table(table);
        auto v = testing_support::columnValues(
            copyOf(table), table, t.columns[static_cast<size_t>(t.dateColumn - 1)].name);
        std::sort(v.begin(), v.end());
        return v;
    }
    // Builds a fresh TidyUp for each call over the BKUP folder, with its trailing slash. An empty
    // rowCounts map leaves every table's total unknown, so progress shows plain counts; from and
    // to are both kept, as the tests show.
    void run(const char* from, const char* to, std::map<QString, long long> rowCounts = {}) {
        tables::TidyUp tidy(dao, shell, henDir + "BKUP/", copies);
        tidy.setRowCounts(std::move(rowCounts));
        tidy.Bk_TidyUp(QString::fromLatin1(from), QString::fromLatin1(to));
    }

    // The declaration order is needed: data, bkup and henDir are built from dir, and dao takes
    // shell and fake, so each member must come after the ones it uses.
    testing_support::TempDir dir;
    fs::path data = dir / "DATA";
    fs::path bkup = data / "BKUP";
    QString henDir = QString::fromStdString(data.string() + "/");
    tables::BkCopyList copies;
    FakeShell shell;
    FakeClock fake;
    // The dao's base folder is the temp folder itself, not DATA, which is why a module left on its
    // default database finds no file there.
    dao::CMNDAO dao{shell, QString::fromStdString(dir.str() + "/"), fake.clock()};
};

// A row of `table` dated `date` with a key of its own (n makes it unique).
Row datedRow(const schema::Table& t, const std::string& date, int n) {
    // Fills the date column and puts n into 金額 so rows with the same date still get different
    // keys. When the date is the second column, the first gets "2024" plus 1000+n, e.g. n=3 gives
    // "20241003".
    Row r;
    r[t.columns[static_cast<size_t>(t.dateColumn - 1)].name] = date;
    if (t.dateColumn == 2) r[t.columns[0].name] = "2024" + std::to_string(1000 + n);  // change time
    r["金額"] = std::int64_t{n};
    return r;
}

// 出荷日 in the forms a Japanese product writes, empty, or not a date at all: the walk over
// 領収書分類 (which never compares it) is not stopped by any of them.
TEST_F(TidyUpTest, AnyShippingDateLetsTheWalkThrough) {
    // Each of the six 出荷日 cells is used twice: once in a row inside the period (n=i) and once
    // outside it (n=i+100), so the two rows never share a key.
    const schema::Table& t = schema::table("領収書分類");
    const std::vector<Cell> shipped = {std::string("2024/05/01 10:00:00"),
                                       std::string("2024/05/01"),
                                       std::string("2024-05-01T10:00:00"),
                                       std::string(""),
                                       std::int64_t{45000},
                                       std::string("not a date")};
    for (size_t i = 0; i < shipped.size(); ++i) {
        Row in = datedRow(t, "20240501", static_cast<int>(i));
        in["出荷日"] = shipped[i];
        insert(t.name, in);
        Row out = datedRow(t, "20230501", static_cast<int>(i) + 100);
        out["出荷日"] = shipped[i];
        insert(t.name, out);
    }
    run("20240101", "20241231");
    EXPECT_TRUE(shell.boxes.empty())
        << (shell.boxes.empty() ? "" : shell.boxes[0].text.toStdString());
    // Only the six 2024 rows remain, so every out-of-period row was deleted whatever its 出荷日 held.
    EXPECT_EQ(dates(t.name), std::vector<std::string>(shipped.size(), "20240501"));
}

TEST_F(TidyUpTest, EveryTableKeepsOnlyThePeriodsRows) {
    // Two dates lie one day outside 2024 and three lie on or between its ends, so the survivors
    // prove both period ends are kept.
    const std::vector<std::string> all = {"20231231", "20240101", "20240615", "20241231",
                                          "20250101"};
    for (const schema::Table& t : schema::tables())
        for (size_t i = 0; i < all.size(); ++i)
            insert(t.name, datedRow(t, all[i], static_cast<int>(i)));

    run("20240101", "20241231");

    for (const schema::Table& t : schema::tables())
        EXPECT_EQ(dates(t.name), (std::vector<std::string>{"20240101", "20240615", "20241231"}))
            << t.name;
    EXPECT_TRUE(shell.boxes.empty());
    // Each step's text in order; between them the same text with the walk's counts.
    const QStringList steps{"領収書テーブルの整理中",
                            "発行領収書テーブルの整理中",
                            "領収書ＬＯＧテーブルの整理中",
                            "発行領収書ＬＯＧテーブルの整理中",
                            "領収書分類テーブルの整理中",
                            "発行領収書分類テーブルの整理中",
                            "領収書分類ＬＯＧテーブルの整理中",
                            "発行領収書分類ＬＯＧテーブルの整理中",
                            "各テーブルの整理　終了"};
    // Sorts the progress texts into step texts and count lines. Each count line must start with
    // the step shown before it plus a full-width space and end with " 件)".
    QStringList plain;
    for (const QString& p : shell.progressHistory) {
        if (steps.contains(p)) {
            plain << p;
        } else {
            EXPECT_TRUE(!plain.isEmpty() && p.startsWith(plain.back() + "　") && p.endsWith(" 件)"))
                << p.toStdString();
        }
    }
    EXPECT_EQ(plain, steps);
    // Index 1 is the count line after the first step: five rows walked, and 20231231 and 20250101
    // deleted.
    EXPECT_EQ(shell.progressHistory[1], "領収書テーブルの整理中　5 件 (削除 2 件)");
    // After a normal finish the main copy's .ldb is still beside it; the fatal end in the
    // column-count test is checked to leave none.
    EXPECT_EQ(dao.dbSlotCount(), 4);  // the three copies stay open
    EXPECT_TRUE(fs::exists(bkup / "ZNpdf.ldb"));
}

TEST_F(TidyUpTest, WithTheTablesRowCountsTheProgressShowsHowFarTheWalkHasCome) {
    const schema::Table& t = schema::table("領収書");
    int n = 0;
    for (const char* date : {"20231231", "20240101", "20240615", "20250101"})
        insert(t.name, datedRow(t, date, ++n));
    // With a total of 8 given for 領収書, four walked rows show as 4 / 8 = 50%. Index 3 is 発行領収書's
    // count line, since indexes 0 and 2 hold step texts.
    run("20240101", "20241231", {{QStringLiteral("領収書"), 8}});
    EXPECT_EQ(shell.progressHistory[1], "領収書テーブルの整理中　4 / 8 件 (50%) (削除 2 件)");
    // A table whose count is unknown shows the plain count.
    EXPECT_EQ(shell.progressHistory[3], "発行領収書テーブルの整理中　0 件 (削除 0 件)");
}

TEST_F(TidyUpTest, RowsWithoutADateAreNeverReachedAndDatesCompareAsText) {
    const schema::Table& r = schema::table("領収書");
    const schema::Table& log = schema::table("RyoUpLOG");
    // Dates compare as text: "" is not above the start key "00000000", so it is never walked and
    // is kept. "2024" is walked, and as a prefix it sorts below "20240101", so it is deleted.
    for (auto [date, n] : {std::pair{"", 1}, {"2024", 2}, {"20240301", 3}, {"20250101", 4}})
        insert(r.name, datedRow(r, date, n));
    // The log rows set HenkoYMDhms to give them keys of their own. A NULL or empty 日付 is not above
    // the log's start key "0", so both survive.
    insert(log.name, {{"HenkoYMDhms", std::string("a")}, {"日付", nullptr}});
    insert(log.name, {{"HenkoYMDhms", std::string("b")}, {"日付", std::string("")}});
    for (auto [date, n] : {std::pair{"20230105", 3}, {"20230106", 4}, {"20240102", 5}})
        insert(log.name, datedRow(log, date, n));

    run("20240101", "20241231");

    EXPECT_EQ(dates("領収書"), (std::vector<std::string>{"", "20240301"}));
    EXPECT_EQ(dates("RyoUpLOG"), (std::vector<std::string>{"", "20240102", "<NULL>"}));
    EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(TidyUpTest, AOneDayPeriodKeepsOnlyThatDay) {
    const schema::Table& t = schema::table("発行領収書分類");
    int n = 0;
    // The two 20240615 rows differ only by 金額 (n = 2 and 3), so both are inserted and both are
    // kept.
    for (const char* date : {"20240614", "20240615", "20240615", "20240616"})
        insert(t.name, datedRow(t, date, ++n));
    run("20240615", "20240615");
    EXPECT_EQ(dates(t.name), (std::vector<std::string>{"20240615", "20240615"}));
}

TEST_F(TidyUpTest, EmptyTablesOnlyShowTheProgress) {
    run("20240101", "20241231");
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(shell.progressHistory.filter(" 件 (削除 0 件)").size(), 8);  // every walk: 0 rows
    // That is 17 texts in all: eight step texts, eight count lines and the closing text, which
    // progress() returns as the last one shown.
    EXPECT_EQ(shell.progressHistory.size(), 17);
    EXPECT_EQ(shell.progress(), QStringLiteral("各テーブルの整理　終了"));
}

TEST_F(TidyUpTest, ATableWithAColumnMoreOrLessEndsWithTheColumnCountMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {"領収書", "ALTER TABLE 領収書 ADD COLUMN extra TEXT"},
        {"領収書", "ALTER TABLE 領収書 DROP COLUMN 出荷日"},
        {"発行領収書分類", "ALTER TABLE 発行領収書分類 ADD COLUMN 出荷日 DATETIME"},
    };
    // Each case gets its own FakeShell and CMNDAO on henDir, so boxes are counted per case and no
    // open copy carries over from the case before.
    for (const auto& [table, sql] : cases) {
        // Remakes the copies so one case's ALTER does not reach the next one.
        TidyUpTest::SetUp();  // fresh copies
        FakeShell sh;
        dao::CMNDAO d(sh, henDir, fake.clock());
        testing_support::execSql(copyOf(table), sql);
        tables::TidyUp tidy(d, sh, henDir + "BKUP/", copies);
        EXPECT_THROW(tidy.Bk_TidyUp(QStringLiteral("20240101"), QStringLiteral("20241231")),
                     ProgramEnded)
            << sql;
        ASSERT_EQ(sh.boxes.size(), 2u) << sql;
        EXPECT_EQ(
            sh.boxes[0].text,
            QStringLiteral("ﾃｰﾌﾞﾙ名：") + QString::fromUtf8(table) +
                QStringLiteral("\r\n\r\nｴﾗｰ内容：ﾃｰﾌﾞﾙ制御ﾓｼﾞｭｰﾙのﾌｨｰﾙﾄﾞ数がDBと異なります。"));
        EXPECT_EQ(sh.boxes[0].style, 48);
        EXPECT_EQ(sh.boxes[0].title, QStringLiteral("TarnwickDAO_RecOpen"));
        EXPECT_EQ(sh.boxes[1].text, kFatal);
        EXPECT_TRUE(sh.ended);
        EXPECT_FALSE(fs::exists(copyOf(table).replace_extension(".ldb"))) << "released at the end";
    }
}

// Dropping the walked index ends the tidy-up with one box titled with the table name, and no
// closing box follows. The in-period row is still there afterwards.
TEST_F(TidyUpTest, AnIndexTheTableLacksEndsWithTheUnregisteredIndexMessage) {
    testing_support::execSql(copyOf("領収書"), "DROP INDEX \"領収書.主キー\"");
    insert("領収書", datedRow(schema::table("領収書"), "20240101", 1));
    EXPECT_THROW(run("20240101", "20241231"), ProgramEnded);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, QStringLiteral("インデックス名が未登録です。"));
    EXPECT_EQ(shell.boxes[0].style, 48);
    EXPECT_EQ(shell.boxes[0].title, QStringLiteral("領収書"));
    EXPECT_EQ(dates("領収書"), (std::vector<std::string>{"20240101"}));
}

TEST_F(TidyUpTest, AMissingCopyShowsTheGeneralMessageAndCancelEnds) {
    // With the main copy gone, the open error box takes an answer; its style is 5+48, where the
    // boxes that cannot be answered use 48. Cancel leads to the closing box, and no new file is
    // made.
    fs::remove(copy(schema::Database::Main));
    shell.answer(ui::kAnswerCancel);
    EXPECT_THROW(run("20240101", "20241231"), ProgramEnded);
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[0].text,
              QStringLiteral("ﾃｰﾌﾞﾙ名：領収書\r\nI/O命令：open\r\n"
                             "ｴﾗｰ内容：91 : Object variable or With block variable not set"));
    EXPECT_EQ(shell.boxes[0].style, 5 + 48);
    EXPECT_EQ(shell.boxes[0].title, QStringLiteral("TarnwickDAO_FileErrors"));
    EXPECT_EQ(shell.boxes[1].text, kFatal);
    EXPECT_FALSE(fs::exists(copy(schema::Database::Main))) << "a missing copy is not created";
}

class LockedCopyTest : public TidyUpTest {
  protected:
    // Five 領収書 rows for each locked test, two of them outside 2024, so a finished walk and an
    // untouched table can be told apart.
    void SetUp() override {
        TidyUpTest::SetUp();
        const schema::Table& t = schema::table("領収書");
        int n = 0;
        for (const char* date : {"20231231", "20240101", "20240615", "20241231", "20250101"})
            insert(t.name, datedRow(t, date, ++n));
    }
};

TEST_F(LockedCopyTest, ThreeSilentWaitsThenTheLockMessageAndRetryAfterReleaseCompletes) {
    testing_support::LockHolder holder(copy(schema::Database::Main));
    // The holder is released only when the lock box is shown. After that, the Retry answer lets
    // the same run finish and delete the two out-of-period rows.
    shell.onBox = [&](const testing_support::ShownBox& box) {
        if (box.text == QStringLiteral("ＤＢが長時間ロックされています。")) holder.release();
    };
    shell.answer(ui::kAnswerRetry);
    run("20240101", "20241231");
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, QStringLiteral("ＤＢが長時間ロックされています。"));
    EXPECT_EQ(shell.boxes[0].style, 5 + 48);
    EXPECT_EQ(shell.boxes[0].title, QStringLiteral("TarnwickDAO_FileErrors"));
    // The fake clock records the sleeps taken before the box appeared: 1.0, then 2.0 seconds.
    EXPECT_EQ(fake.sleeps, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(dates("領収書"), (std::vector<std::string>{"20240101", "20240615", "20241231"}));
}

TEST_F(LockedCopyTest, CancelOnTheLockMessageEndsThroughTheFatalStopAndLosesNothing) {
    {
        testing_support::LockHolder holder(copy(schema::Database::Main));
        shell.answer(ui::kAnswerCancel);
        EXPECT_THROW(run("20240101", "20241231"), ProgramEnded);
    }
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[0].text, QStringLiteral("ＤＢが長時間ロックされています。"));
    EXPECT_EQ(shell.boxes[1].text, kFatal);
    EXPECT_EQ(shell.boxes[1].title, QStringLiteral("TarnwickDAO_RecOpen"));
    // Cancel ends the program before any row is deleted, so all five dates remain.
    EXPECT_EQ(dates("領収書"), (std::vector<std::string>{"20231231", "20240101", "20240615",
                                                         "20241231", "20250101"}));
}

// ---- the module contract ---------------------------------------------------------------

class ModuleTest : public TidyUpTest {
  protected:
    tables::領収書M ryo{dao, shell};
    // Points the module at the main copy with the "DATABASE=" prefix, opens it on 主キー and moves to
    // the first row, which fills Rec.
    void open() {
        ryo.DbConnect = QStringLiteral("DATABASE=") +
                        QString::fromStdString(copy(schema::Database::Main).string());
        ryo.TblOpen(dao::kPessimistic, QStringLiteral("主キー"));
        ryo.RecFirst();
    }
};

TEST_F(ModuleTest, NullReadsAsEmptyAndTextLosesOnlyTrailingBlanks) {
    insert("領収書", {{"日付", std::string("20240101")},
                      {"仕入先名", std::string("株式会社　")},
                      {"摘要", std::string("  事務用品  ")},
                      {"仕入先住所2", nullptr},
                      {"税率", nullptr},
                      {"金額", std::int64_t{1200}},
                      {"発行区分", std::int64_t{255}}});
    insert("領収書",
           {{"日付", std::string("20240102")}, {"出荷日", std::string("2024-01-05 00:00:00")}});
    open();
    using tables::Member;
    // Only trailing ASCII blanks are trimmed: "  事務用品  " becomes "  事務用品", while a trailing
    // full-width space is kept.
    EXPECT_EQ(ryo.Rec["仕入先名"], Member(QStringLiteral("株式会社　")));
    EXPECT_EQ(ryo.Rec["摘要"], Member(QStringLiteral("  事務用品")));
    // NULL text reads as an empty string and a NULL 税率 as int16 0. Each column comes back in its
    // own width: int32, uint8 up to 255, and an optional DateTime.
    EXPECT_EQ(ryo.Rec["仕入先住所2"], Member(QString()));
    EXPECT_EQ(ryo.Rec["税率"], Member(std::int16_t{0}));
    EXPECT_EQ(ryo.Rec["金額"], Member(std::int32_t{1200}));
    EXPECT_EQ(ryo.Rec["発行区分"], Member(std::uint8_t{255}));
    EXPECT_EQ(ryo.Rec["出荷日"], Member(std::optional<db::DateTime>{}));
    ASSERT_EQ(ryo.RecRead(tables::ReadCode::Next), tables::ReadStatus::Found);
    EXPECT_EQ(ryo.Rec["出荷日"], Member(std::optional<db::DateTime>{db::DateTime{2024, 1, 5}}));
    EXPECT_EQ(ryo.RecRead(tables::ReadCode::Next), tables::ReadStatus::OffTheRows);
    EXPECT_EQ(ryo.Rec["日付"], Member(QString())) << "a failed read clears the buffer";
    EXPECT_TRUE(shell.boxes.empty());
}

// On an empty table, RecFirst leaves Rec empty, and a keyed read above "00000000" finds nothing
// and keeps it empty.
TEST_F(ModuleTest, KeyedReadLandsAboveTheKeyAndAnEmptyTableLeavesTheBufferEmpty) {
    open();
    EXPECT_EQ(ryo.Rec["日付"], tables::Member(QString()));
    ryo.Rec["日付"] = QStringLiteral("00000000");
    EXPECT_EQ(ryo.RecRead(tables::ReadCode::KeyedAbove), tables::ReadStatus::NoRowAboveKey);
    EXPECT_EQ(ryo.Rec["日付"], tables::Member(QString()));
    ryo.TblClose();

    insert("領収書", {{"日付", std::string("20240101")},
                      {"仕入先名", std::string("A")},
                      {"金額", std::int64_t{5}}});
    insert("領収書", {{"日付", std::string("20240101")},
                      {"仕入先名", std::string("A")},
                      {"金額", std::int64_t{6}}});
    ryo.TblOpen(dao::kPessimistic, QStringLiteral("主キー"));
    ryo.RecFirst();
    // The buffer still holds the first row's other key values, so only 金額 moves. The read is
    // strictly above, so from 5 it lands on 6.
    ryo.Rec["金額"] = std::int32_t{5};  // the first row's key: ">" passes it
    ASSERT_EQ(ryo.RecRead(tables::ReadCode::KeyedAbove), tables::ReadStatus::Found);
    EXPECT_EQ(ryo.Rec["金額"], tables::Member(std::int32_t{6}));
    // RsSlot is 1 while the table is open and goes back to 0 on TblClose.
    EXPECT_EQ(ryo.cursor(0).RsSlot, 1);
    ryo.TblClose();
    EXPECT_EQ(ryo.cursor(0).RsSlot, 0);
}

TEST_F(ModuleTest, IndexNamesChooseTheirSlotAndAnyOtherNameEndsTheProgram) {
    ryo.DbConnect =
        QStringLiteral("DATABASE=") + QString::fromStdString(copy(schema::Database::Main).string());
    // KEY1, KEY3 and 主キー choose slots 1, 3 and 4, and an empty name chooses 0.
    for (auto [name, slot] : {std::pair{"KEY1", 1}, {"KEY3", 3}, {"主キー", 4}, {"", 0}}) {
        ryo.TblOpen(dao::kPessimistic, QString::fromUtf8(name));
        EXPECT_EQ(ryo.cursor(0).IndexSlot, slot) << name;
    }
    tables::発行領収書分類M cls(dao, shell);
    // Its default database lies in the application folder, where there is none here.
    EXPECT_THROW(cls.TblOpen(dao::kPessimistic, QStringLiteral("主キー")), db::DaoException);
    // The index slot is already set to 5 even though the open itself threw.
    EXPECT_EQ(cls.cursor(0).IndexSlot, 5);
    EXPECT_EQ(cls.DbConnect, QStringLiteral("DATABASE=ZNpdfBun.mdb")) << "its default";
    EXPECT_TRUE(ryo.initialised());
    EXPECT_EQ(ryo.fieldDefs().size(), 35u);
    EXPECT_EQ(ryo.indexDefs().size(), 7u);
    EXPECT_EQ(cls.indexDefs().size(), 8u);

    // Names must match exactly, so a wrong number, lower case and a trailing space each end the
    // program with a box titled Tarnwick.
    for (const char* bad : {"KEY9", "key1", "主キー "}) {
        FakeShell sh;
        tables::RyoUpLOGM log(dao, sh);
        EXPECT_THROW(log.TblOpen(dao::kPessimistic, QString::fromUtf8(bad)), ProgramEnded) << bad;
        ASSERT_EQ(sh.boxes.size(), 1u);
        EXPECT_EQ(sh.boxes[0].text,
                  QStringLiteral("RyoUpLOG のインデックス設定エラー：") + QString::fromUtf8(bad));
        EXPECT_EQ(sh.boxes[0].style, 48);
        EXPECT_EQ(sh.boxes[0].title, QStringLiteral("Tarnwick"));
    }
}

}  // namespace
