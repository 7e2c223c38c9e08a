/*
 * Checks the archive status text that ticking `Chk_Bkup[1]` writes into the message label. It
 * covers the DB archive block, the per-year PDF and DB archive blocks, missing year folders, the
 * archive about to be made, and a BKUP folder that cannot be made. `SetUp` points the settings
 * file at a temporary DATA folder and fixes the time zone, and `touch` creates archives with a
 * chosen modification time.
 */
#include "screen_fixture.h"

#include "console/status_display.h"

#include <QTest>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

using testing_support::ScreenTest;
using testing_support::writeFile;

namespace {

class StatusTest : public ScreenTest {
  protected:
    void SetUp() override {
        // Times are written with `timegm` and shown as local time, so UTC keeps the hour and
        // minute that were set.
        setenv("TZ", "UTC", 1);
        tzset();
        data = QString::fromStdString((dir.path() / "DATA").string()) + "/";
        std::filesystem::create_directories(dir.path() / "DATA");
        // The screen reads its data folder from `HenDir` in this settings file, with a trailing
        // slash.
        writeFile(dir.path() / "store" / "FendralM.ini",
                  "[DIR]\nHenDir=" + data.toStdString() + "\n");
    }
    void TearDown() override {
        // Restores the time zone so later tests see the process default.
        unsetenv("TZ");
        tzset();
    }
    // Writes a small file and sets both its access and modification times to the given UTC moment.
    static void touch(const std::filesystem::path& p, int y, int mo, int d, int h, int mi) {
        writeFile(p, "lzh");
        std::tm tm{};
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
        const time_t t = timegm(&tm);
        utimbuf times{t, t};
        utime(p.c_str(), &times);
    }
    // A left click toggles the box, and each toggle writes the status again.
    void tick(console::frmDbBk& s, int box) { QTest::mouseClick(s.Chk_Bkup[box], Qt::LeftButton); }
    QString data;
};

const QString kDbMissing =
    "◎　ＤＢ バックアップ ファイルは＜年間分の保存＞\r\n　有りません\r\n\r\n";

}  // namespace

// The name is shown with a lower-case `.lzh` whatever the case on disk. The time 09:05 is written
// without a leading zero as 905.
TEST_F(StatusTest, ReportsTheDbArchiveAndTheNewestYearArchive) {
    touch(dir.path() / "DATA" / "BKUP" / "2024" / "BKPDF2024_No1.LZH", 2024, 4, 17, 9, 5);
    auto& s = load();
    // Setting the tick directly writes no status; the next click does. The DB block shows as
    // missing because BKUP1.lzh does not exist yet.
    s.Chk_Bkup[0]->setChecked(true);
    tick(s, 1);
    EXPECT_EQ(
        s.Lbl_Message->text(),
        kDbMissing + "◎　指定年　ＤＢ・ＰＤＦ 圧縮保存ファイル: 2024 年の保存＞\r\n　[ " + data +
            "BKUP/2024/BKPDF2024_No1.lzh ]です。\r\n　前回のバックアップ YYYYYMMDD : 20240417 / "
            "hhmm : 905\r\n\r\n");

    touch(dir.path() / "DATA" / "BKUP1.lzh", 2023, 12, 1, 23, 59);
    // Unticking drops the year blocks. The DB block now finds BKUP1.lzh with its time 23:59 shown
    // as 2359.
    tick(s, 1);  // untick: only the DB block
    EXPECT_EQ(s.Lbl_Message->text(),
              "◎　ＤＢ バックアップ ファイルは＜年間間分の保存＞\r\n　[ " + data +
                  "BKUP1.lzh ]です。\r\n　前回のバックアップ YYYYYMMDD : 20231201 / "
                  "hhmm : 2359\r\n\r\n");
    EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(StatusTest, TheYearsDatabaseArchiveIsShownOnceItExists) {
    touch(dir.path() / "DATA" / "BKUP" / "2024" / "BKPDF2024_No1.LZH", 2024, 4, 17, 9, 5);
    auto& s = load();
    tick(s, 1);
    const QString pdfOnly = s.Lbl_Message->text();
    EXPECT_FALSE(pdfOnly.contains("BKDB"));
    touch(dir.path() / "DATA" / "BKUP" / "2024" / "BKDB2024_No1.LZH", 2024, 4, 18, 7, 30);
    // Unticking and ticking again refreshes the text. The year's DB archive block is then appended
    // after the PDF block.
    tick(s, 1);
    tick(s, 1);
    EXPECT_EQ(s.Lbl_Message->text(),
              pdfOnly + "◎　指定年　ＤＢ 圧縮保存ファイル: 2024 年の保存＞\r\n　[ " + data +
                  "BKUP/2024/BKDB2024_No1.lzh ]です。\r\n　前回のバックアップ YYYYYMMDD : "
                  "20240418 / hhmm : 730\r\n\r\n");
}

TEST_F(StatusTest, MakesTheBkupFolderAndReportsMissingYearFolders) {
    auto& s = load();
    // The status pass creates BKUP when it is missing; the year folder is only reported, not made.
    tick(s, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "DATA" / "BKUP"));
    EXPECT_EQ(s.Lbl_Message->text(),
              "◎　年保存のホルダ なし: 2024 年\r\n　[ " + data + "BKUP/2024/ ]\r\n\r\n");
    tick(s, 1);
    EXPECT_EQ(s.Lbl_Message->text(), "");  // both unticked
}

// The year folder exists but holds no archive, so the block names the archive to be made, numbered
// No1.
TEST_F(StatusTest, AYearFolderWithoutArchiveAnnouncesTheNewOne) {
    std::filesystem::create_directories(dir.path() / "DATA" / "BKUP" / "2024");
    auto& s = load();
    tick(s, 1);
    EXPECT_EQ(s.Lbl_Message->text(),
              "◎　指定年　ＤＢ・ＰＤＦ 圧縮保存: 2024 年の保存＞\r\n　2024年の以下の "
              "LZH File は新規で作成されます。\r\n" +
                  data + "BKUP/2024/BKPDF2024_No1.lzh");
}

TEST_F(StatusTest, TheDatabaseArchiveBlockStartsOnALineOfItsOwn) {
    // The "new archive" block ends without a line break; the database block after it must
    // not run on from the archive's name.
    touch(dir.path() / "DATA" / "BKUP" / "2024" / "BKDB2024_No1.LZH", 2024, 4, 18, 7, 30);
    auto& s = load();
    tick(s, 1);
    EXPECT_TRUE(s.Lbl_Message->text().contains(
        "BKUP/2024/BKPDF2024_No1.lzh\r\n\r\n◎　指定年　ＤＢ 圧縮保存ファイル: 2024"))
        << s.Lbl_Message->text().toStdString();
}

TEST_F(StatusTest, SpaceOnTheBoxShowsTheStatusAsAClickDoes) {
    auto& s = load();
    // Space toggles the focused box and writes the same status a click does.
    s.Chk_Bkup[1]->setFocus();
    QTest::keyClick(s.Chk_Bkup[1], Qt::Key_Space);
    EXPECT_TRUE(s.Chk_Bkup[1]->isChecked());
    EXPECT_EQ(s.Lbl_Message->text(),
              "◎　年保存のホルダ なし: 2024 年\r\n　[ " + data + "BKUP/2024/ ]\r\n\r\n");
}

TEST_F(StatusTest, YearsAfterTheSaveYearAreNotReported) {
    auto& s = load();
    // From in 2023 makes 2023 the save year, and no 2024 block is reported.
    s.ImDate_Kensaku[0]->setDateNumber(20230401);
    s.ImDate_Kensaku[1]->setDateNumber(20240331);
    ASSERT_EQ(s.SaveYear(), 2023);
    tick(s, 1);
    EXPECT_TRUE(s.Lbl_Message->text().contains("2023 年"));
    EXPECT_FALSE(s.Lbl_Message->text().contains("2024"));

    // A period starting after the save year reports no year.
    const console::StatusRequest afterTheSaveYear{false, true, engine::Period(20230401, 20240331),
                                                  2022};
    EXPECT_EQ(console::archiveStatus(engine::layoutFor(s.settingsRecord(), s.programFolder()),
                                     afterTheSaveYear, s.FileAttr(), shell, fsys::realFileSystem()),
              "");
}

TEST_F(StatusTest, WithoutTheComponentDatesAndTimesAreUnknown) {
    touch(dir.path() / "DATA" / "BKUP" / "2024" / "BKPDF2024_No1.lzh", 2024, 4, 17, 9, 5);
    auto env = environment();
    // Without the component, dates read 00000000 and times 0.
    env.createFileAttr = [] { return std::unique_ptr<files::FileAttr>(); };
    auto& s = load(std::move(env));
    tick(s, 1);
    EXPECT_TRUE(s.Lbl_Message->text().contains("YYYYYMMDD : 00000000 / hhmm : 0\r\n"));
}

TEST_F(StatusTest, ARightClickShowsTheStatusWithoutChangingTheTick) {
    auto& s = load();
    // A right click neither toggles the box nor writes any status.
    QTest::mouseClick(s.Chk_Bkup[1], Qt::RightButton);
    EXPECT_FALSE(s.Chk_Bkup[1]->isChecked());
    EXPECT_EQ(s.Lbl_Message->text(), "");
}

TEST_F(StatusTest, ABkupFolderThatCannotBeMadeIsReportedOnceAndYearsShowAsMissing) {
    // `HenDir` names a folder that does not exist, so BKUP cannot be made. That gives one error
    // box, and the year still shows as missing under the path that was tried.
    writeFile(dir.path() / "store" / "FendralM.ini",
              "[DIR]\nHenDir=" + (dir.path() / "nodata").string() + "/\n");
    auto& s = load();
    tick(s, 1);
    ASSERT_EQ(shell.boxes.size(), 1u);
    const QString bkup = QString::fromStdString((dir.path() / "nodata" / "BKUP").string());
    EXPECT_EQ(shell.boxes[0].text, "FendralM: &H4C\rパスが見つかりません。\r\nmake folder " + bkup +
                                       "/: ファイルまたはフォルダがありません");
    EXPECT_EQ(s.Lbl_Message->text(),
              "◎　年保存のホルダ なし: 2024 年\r\n　[ " + bkup + "/2024/ ]\r\n\r\n");
}
