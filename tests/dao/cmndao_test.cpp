/*
 * Exercises the common data access layer against a real sample database in a temporary folder:
 * opening databases by connection text, the error reporter that wraps each operation, the lock
 * retry cycle with its waits, and recordset open, move, delete and close. A FakeShell records
 * every message box, the answers it is given and whether the program ended. A FakeClock replaces
 * real time, so waits are counted instead of slept. The fixture creates the database file before
 * it builds the CMNDAO, because construction takes the shell, the application folder and the
 * clock. Fatal paths are checked by expecting ProgramEnded to escape and the shell to record the
 * end.
 */
#include "dao/cmndao.h"

#include "dao_fixture.h"
#include "fake_shell.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::FakeClock;
using testing_support::FakeShell;
using testing_support::ProgramEnded;
namespace fs = std::filesystem;

// Titles the layer gives its message boxes: kFileErrors for reported operation errors, and
// kRecOpen for the fatal stop and for open-time layout failures.
const QString kFileErrors = QStringLiteral("TarnwickDAO_FileErrors");
const QString kRecOpen = QStringLiteral("TarnwickDAO_RecOpen");
// kFatal is always the last box before the program ends, and kLockText is the question asked once
// the silent lock waits are used up.
const QString kFatal = QStringLiteral("プログラムは異常終了します。");
const QString kLockText = QStringLiteral("ＤＢが長時間ロックされています。");

// The lock error that sends withReporter into its silent retry path instead of the general report.
db::DaoException locked() {
    return db::DaoException(db::kErrLockedByUser, "locked");
}

class CmnDaoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file must exist before the layer is built, since tests open it by bare name relative
        // to appPath.
        testing_support::makeDatabase(file, schema::Database::Main);
        dao = std::make_unique<dao::CMNDAO>(shell, appPath, fake.clock());
    }

    // A descriptor for a table-type open of `table` on database `db`.
    static dao::CursorDescriptor descriptor(const QString& table, short db) {
        // Table-type open using the primary key index, with field checking on, so DaoRecOpen
        // compares the FieldList size with the table's columns.
        dao::CursorDescriptor d;
        d.TableName = d.Source = table;
        d.Options = 1;
        d.IndexName = QStringLiteral("主キー");
        d.DbNumber = db;
        d.RsType = 1;
        d.UseIndex = true;
        d.CheckFields = true;
        return d;
    }

    testing_support::TempDir dir;
    fs::path file = dir / "ZNpdf.mdb";
    // The trailing slash matters: the layer looks up bare database names in this folder.
    QString appPath = QString::fromStdString(dir.str() + "/");
    FakeShell shell;
    FakeClock fake;
    std::unique_ptr<dao::CMNDAO> dao;
};

// Database numbers start at 1, and dbSlotCount also counts slot 0, which never holds a database
// here. One database gives 2 slots and three give 4. Only identical connection text reuses a
// number, so the full path and the text with UID and PWD each get a new one.
TEST_F(CmnDaoTest, BareNameOpensInAppFolderAndOnlyTheExactTextIsShared) {
    EXPECT_EQ(dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb")), 1);
    EXPECT_EQ(dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb")), 1);
    EXPECT_EQ(dao->dbSlotCount(), 2);
    // The same file under another text is another database number.
    EXPECT_EQ(
        dao->DaoOpenDatabase(QStringLiteral("DATABASE=") + QString::fromStdString(file.string())),
        2);
    EXPECT_EQ(dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb;UID=admin;PWD=secret")), 3);
    EXPECT_EQ(dao->dbSlotCount(), 4);
    // The .ldb file beside the database shows that it is held open.
    EXPECT_TRUE(fs::exists(dir / "ZNpdf.ldb"));
    EXPECT_TRUE(shell.boxes.empty());
}

// A failed open throws the engine's own error number and takes no slot, so the next good open
// still gets number 1.
TEST_F(CmnDaoTest, FailingOpenRaisesTheEngineErrorAndLeavesTheSlotFree) {
    try {
        dao->DaoOpenDatabase(QStringLiteral("DATABASE=missing.mdb"));
        FAIL() << "opened a missing file";
    } catch (const db::DaoException& e) {
        EXPECT_EQ(e.number(), db::kErrFileNotFound);
    }
    // Opening must not create a missing file.
    EXPECT_FALSE(fs::exists(dir / "missing.mdb"));
    EXPECT_EQ(dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb")), 1);
    EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(CmnDaoTest, AcknowledgedErrorsShowTheirMessageThenTheFatalStopClosesAndEnds) {
    // Each of these numbers shows its own text in a kFileErrors box, then the fatal box. The
    // program ends after the operation has run only once.
    const std::pair<long, const char*> cases[] = {
        {3020, "3020: 他ユーザによる削除データをリードしました。確認して下さい。"},
        {3022, "3022: すでに登録済みのデータです。確認して下さい。"},
        {3146, "3146: 他ユーザにより更新されています。確認して下さい。"},
        {3167, "3167: 他ユーザによる削除データをリードしました。確認して下さい。"},
        {3197, "3197: 他ユーザにより更新されました。確認して下さい。"},
    };
    for (const auto& [number, text] : cases) {
        // A fresh shell and layer for each case, because every case ends the program and closes
        // all its databases.
        FakeShell sh;
        dao::CMNDAO d(sh, appPath, fake.clock());
        ASSERT_EQ(d.DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb")), 1);
        int runs = 0;
        EXPECT_THROW(d.withReporter(QStringLiteral("領収書"), QStringLiteral("Delete"),
                                    [&] {
                                        ++runs;
                                        throw db::DaoException(number, "x");
                                    }),
                     ProgramEnded);
        // Only lock errors are retried, so each of these numbers runs the operation just once.
        EXPECT_EQ(runs, 1) << number;
        ASSERT_EQ(sh.boxes.size(), 2u) << number;
        EXPECT_EQ(sh.boxes[0].text, QString::fromUtf8(text));
        EXPECT_EQ(sh.boxes[0].style, 48);
        EXPECT_EQ(sh.boxes[0].title, kFileErrors);
        EXPECT_EQ(sh.boxes[1].text, kFatal);
        EXPECT_EQ(sh.boxes[1].style, 48);
        EXPECT_EQ(sh.boxes[1].title, kRecOpen);
        EXPECT_TRUE(sh.ended);
        EXPECT_EQ(d.database(1), nullptr) << "the fatal stop closes every database";
        // The fatal stop closed the file, so its lock file is gone.
        EXPECT_FALSE(fs::exists(dir / "ZNpdf.ldb"));
    }
}

// Three lock errors in a row are waited out with no box, and the fourth run returns its value
// through withReporter. The waits last 0, 1 and 2 seconds, 3 seconds in all. LockRetryCount ends
// at 3, and the pointer seen on the second run is back to Busy.
TEST_F(CmnDaoTest, ALockIsRiddenOutWithThreeSilentWaitsOfZeroOneTwoSeconds) {
    shell.setPointer(ui::Pointer::Busy);
    std::vector<ui::Pointer> during;
    int runs = 0;
    const int result = dao->withReporter(QStringLiteral("領収書"), QStringLiteral("Delete"), [&] {
        during.push_back(shell.pointer());
        if (++runs <= 3) throw locked();
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(fake.sleeps, (std::vector<double>{1.0, 2.0}));  // the first wait ends at once
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(dao->LockRetryCount, 3);
    EXPECT_EQ(shell.pointer(), ui::Pointer::Busy);  // restored after each report
    EXPECT_EQ(during[1], ui::Pointer::Busy);
}

// After three silent waits, the fourth lock error asks with kLockText. Retry starts a whole new
// cycle with the same 1 and 2 second sleeps. Cancel after the second question ends the program
// through the fatal stop.
TEST_F(CmnDaoTest, TheFourthLockErrorAsksRetryStartsANewCycleAndCancelEnds) {
    shell.answers({ui::kAnswerRetry, ui::kAnswerCancel});
    int runs = 0;
    EXPECT_THROW(dao->withReporter(QStringLiteral("領収書"), QStringLiteral("Move"),
                                   [&] {
                                       ++runs;
                                       throw db::DaoException(db::kErrCouldNotSaveLocked, "x");
                                   }),
                 ProgramEnded);
    // Two cycles of four runs: each has three silent retries and one that asks.
    EXPECT_EQ(runs, 8);
    EXPECT_EQ(fake.sleeps, (std::vector<double>{1.0, 2.0, 1.0, 2.0}));
    ASSERT_EQ(shell.boxes.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shell.boxes[i].text, kLockText);
        EXPECT_EQ(shell.boxes[i].style, 5 + 48);
        EXPECT_EQ(shell.boxes[i].title, kFileErrors);
    }
    EXPECT_EQ(shell.boxes[2].text, kFatal);
    EXPECT_TRUE(shell.ended);
}

// When the engine's last error has the reported number, the general message lists every error in
// the engine's list under the table and operation lines. A number from outside the engine gives a
// single error-content line instead. Retry answers let DaoFileErrors return without ending the
// program.
TEST_F(CmnDaoTest, GeneralMessageListsTheEngineErrorsOnlyWhenTheLastOneMatches) {
    // Replaced by the exception the failing open throws.
    db::DaoException failure(0, "");
    try {
        dao->DaoOpenDatabase(QStringLiteral("DATABASE=missing.mdb"));
    } catch (const db::DaoException& e) {
        failure = e;
    }
    const auto& list = dao->engine().errors();
    ASSERT_FALSE(list.empty());
    // This match between the engine's last error and the thrown one selects the list form.
    ASSERT_EQ(list.back().number, db::kErrFileNotFound);

    shell.answers({ui::kAnswerRetry, ui::kAnswerRetry});
    dao->DaoFileErrors(QStringLiteral("領収書"), QStringLiteral("open"),
                       {failure.number(), QString::fromStdString(failure.description())});
    QString expected = QStringLiteral("ﾃｰﾌﾞﾙ名：領収書\r\nI/O命令：open\r\n");
    for (const db::Error& e : list)
        expected += QStringLiteral("DAO ｴﾗｰ：%1 : %2\r\n")
                        .arg(e.number)
                        .arg(QString::fromStdString(e.description));
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, expected);
    // The list ends with the failing open's own error, which shows that kErrFileNotFound is 3024.
    EXPECT_TRUE(shell.boxes[0].text.endsWith(QStringLiteral("DAO ｴﾗｰ：3024 : ") +
                                             QString::fromStdString(failure.description()) +
                                             "\r\n"));
    EXPECT_EQ(shell.boxes[0].style, 5 + 48);
    EXPECT_EQ(shell.boxes[0].title, kFileErrors);

    // An error from outside the engine: the engine's older list is stale.
    const dao::LayerError notSet = dao::LayerError::objectNotSet();
    dao->DaoFileErrors(QStringLiteral("領収書"), QStringLiteral("Move"),
                       {notSet.number(), notSet.description()});
    EXPECT_EQ(shell.boxes[1].text,
              QStringLiteral("ﾃｰﾌﾞﾙ名：領収書\r\nI/O命令：Move\r\n"
                             "ｴﾗｰ内容：91 : Object variable or With block variable not set"));
    EXPECT_FALSE(shell.ended);
}

// Database number 0 was never opened, so DaoRecOpen fails with error 91, reported under the
// operation name open. Retry runs it again, the same error comes back and the question repeats.
// Cancel then ends the program.
TEST_F(CmnDaoTest, OpeningOnADatabaseNeverOpenedShowsTheGeneralMessageUntilCancelled) {
    shell.answers({ui::kAnswerRetry, ui::kAnswerCancel});
    dao::CursorDescriptor d = descriptor(QStringLiteral("領収書"), 0);
    // 34 matches the table's column count, so only the missing database can fail.
    dao::FieldList fields(34);
    EXPECT_THROW(dao->DaoRecOpen(d, fields), ProgramEnded);
    ASSERT_EQ(shell.boxes.size(), 3u);
    const QString general = QStringLiteral(
        "ﾃｰﾌﾞﾙ名：領収書\r\nI/O命令：open\r\n"
        "ｴﾗｰ内容：91 : Object variable or With block variable not set");
    EXPECT_EQ(shell.boxes[0].text, general);
    EXPECT_EQ(shell.boxes[1].text, general);  // Retry on a lasting error asks again
    EXPECT_EQ(shell.boxes[2].text, kFatal);
    EXPECT_TRUE(shell.ended);
}

// DaoClose on a descriptor that was never opened leaves RsSlot at 0. The first open takes slot 1,
// and rsSlotCount also counts slot 0. Closing sets RsSlot back to 0, and the next open reuses slot
// 1, so the count stays 2.
TEST_F(CmnDaoTest, RecordsetSlotsAreTakenFromOneAndReusedAfterClose) {
    const short db = dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb"));
    dao::CursorDescriptor never = descriptor(QStringLiteral("領収書"), db);
    dao->DaoClose(never);  // never opened: frees locks only
    EXPECT_EQ(never.RsSlot, 0);

    dao::CursorDescriptor a = descriptor(QStringLiteral("領収書"), db);
    dao::CursorDescriptor b = descriptor(QStringLiteral("発行領収書"), db);
    dao::FieldList fa(34), fb(34);
    auto rs = dao->DaoRecOpen(a, fa);
    EXPECT_EQ(a.RsSlot, 1);
    EXPECT_EQ(dao->rsSlotCount(), 2);
    EXPECT_TRUE(rs->eof());  // empty table: left at its end
    EXPECT_TRUE(rs->lockEdits());
    EXPECT_EQ(rs->index(), "主キー");
    // Opening binds the FieldList by column position: fa[0] is the first column and fa[33] the
    // last of the 34.
    EXPECT_EQ(fa[0]->name(), "日付");
    EXPECT_EQ(fa[33]->name(), "yobi5");
    EXPECT_EQ(dao->DaoMove(rs.get(), dao::MoveCode::Next),
              dao::MoveResult::OffTheRows);  // no current row: 3021 is not reported
    dao->DaoClose(a);
    EXPECT_EQ(a.RsSlot, 0);
    dao->DaoRecOpen(b, fb);
    EXPECT_EQ(b.RsSlot, 1);
    EXPECT_EQ(dao->rsSlotCount(), 2);
    EXPECT_TRUE(shell.boxes.empty());
}

// Rows are written straight into the file with SQLite before the open, so the recordset starts on
// the first row by primary key. DaoDelete returns 0. Next from the deleted row lands on the second
// row, and one more Next runs off the rows.
TEST_F(CmnDaoTest, MoveGivesMinusTwoPastTheLastRowAndDeleteRemovesTheRow) {
    const schema::Table& t = schema::table("領収書");
    for (const char* date : {"20240101", "20240102"})
        testing_support::insertRow(file, t, {{"日付", std::string(date)}});
    const short db = dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb"));
    dao::CursorDescriptor d = descriptor(QStringLiteral("領収書"), db);
    dao::FieldList f(34);
    auto rs = dao->DaoRecOpen(d, f);
    EXPECT_EQ(f[0]->value().text(), "20240101");
    EXPECT_EQ(dao->DaoDelete(rs.get()), 0);
    EXPECT_EQ(dao->DaoMove(rs.get(), dao::MoveCode::Next), dao::MoveResult::OnARow);
    EXPECT_EQ(f[0]->value().text(), "20240102");
    EXPECT_EQ(dao->DaoMove(rs.get(), dao::MoveCode::Next), dao::MoveResult::OffTheRows);
    dao->DaoUnlock(rs.get());
    // Unlocked and closed before the file is read directly.
    dao->DaoClose(d);
    EXPECT_EQ(testing_support::columnValues(file, "領収書", "日付"),
              (std::vector<std::string>{"20240102"}));
    EXPECT_TRUE(shell.boxes.empty());
}

// 33 fields against the table's 34 gives the layout message in a kRecOpen box with an empty
// operation line, then the fatal stop, which closes the database.
TEST_F(CmnDaoTest, AColumnCountThatDiffersFromTheModuleEndsThroughTheFatalStop) {
    const short db = dao->DaoOpenDatabase(QStringLiteral("DATABASE=ZNpdf.mdb"));
    dao::CursorDescriptor d = descriptor(QStringLiteral("領収書"), db);
    dao::FieldList fields(33);
    EXPECT_THROW(dao->DaoRecOpen(d, fields), ProgramEnded);
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[0].text,
              QStringLiteral(
                  "ﾃｰﾌﾞﾙ名：領収書\r\n\r\nｴﾗｰ内容：ﾃｰﾌﾞﾙ制御ﾓｼﾞｭｰﾙのﾌｨｰﾙﾄﾞ数がDBと異なります。"));
    EXPECT_EQ(shell.boxes[0].style, 48);
    EXPECT_EQ(shell.boxes[0].title, kRecOpen);
    EXPECT_EQ(shell.boxes[1].text, kFatal);
    EXPECT_FALSE(fs::exists(dir / "ZNpdf.ldb"));
}

// Three silent waits take about three seconds wherever in its second the clock stands
// when the first lock is met: the waits count from the whole second nearest the start.
TEST(CmnDaoClock, ThreeSilentWaitsTakeAboutThreeSeconds) {
    // Starts spread across one second: the 2.5 to 3.5 bounds allow half a second either side of
    // the three seconds slept from a whole-second start such as 100.0.
    for (const double start : {100.0, 100.2, 100.5, 100.8}) {
        SCOPED_TRACE(start);
        FakeShell shell;
        FakeClock fake;
        fake.now = start;
        // No database is opened, so the application folder does not matter.
        dao::CMNDAO d(shell, QStringLiteral("/"), fake.clock());
        int runs = 0;
        d.withReporter(QStringLiteral("領収書"), QStringLiteral("Delete"), [&] {
            if (++runs <= 3) throw locked();
        });
        EXPECT_EQ(runs, 4);
        EXPECT_GE(fake.now - start, 2.5);
        EXPECT_LE(fake.now - start, 3.5);
        EXPECT_TRUE(shell.boxes.empty());
    }
}

// The real clock counts in seconds and its sleep lasts at least as long as asked.
TEST(CmnDaoClock, TheRealClockCountsSecondsAndSleepsAtLeastAsAsked) {
    // Clock::real reports seconds as a double; a 0.05 sleep must move now() forward by at least
    // 0.05.
    const dao::Clock clock = dao::Clock::real();
    const double before = clock.now();
    clock.sleep(0.05);
    EXPECT_GE(clock.now() - before, 0.05);
}

}  // namespace
