/*
 * Drives the start button with recording pass steps in place of the real copy and archive work. It
 * checks which steps run, in what order, and which boxes appear. It also checks that a database
 * pass releases its copies, starts the second-stage program with the save year, and ends the
 * program. It checks refusals for a year mismatch or a reversed period, and that the screen
 * ignores all input while a pass runs. `loadWithSteps` hands the steps to the screen through the
 * environment, and the steps log into the fixture's `calls`.
 */
#include "screen_fixture.h"

#include <QTest>

using testing_support::ProgramEnded;
using testing_support::ScreenTest;

namespace {

// Each step appends its name to `calls`, so tests compare the exact sequence that ran.
struct RecordingSteps : engine::PassSteps {
    // Points at `StartTest::calls`; set by `loadWithSteps` before the screen is built.
    std::vector<std::string>* calls;
    engine::CopyOutcome copyResult = engine::CopyOutcome::Done;
    // Runs inside the copy step while the pass is under way, so a test can probe and poke the
    // screen mid-pass.
    std::function<void()> during;
    engine::CopyReport Bk_DbCopy(const engine::Pass&) override {
        calls->push_back("Bk_DbCopy");
        if (during) during();
        // "ZNpdf" is the copied name the screen puts into its in-use message, as `kInUseText`
        // shows.
        return {copyResult, "ZNpdf"};
    }
    engine::ArchiveReport Bk_PdfArchive(const engine::Pass&) override {
        calls->push_back("Bk_PdfArchive");
        engine::ArchiveReport report;
        // Reports a single year, 2024, with `archiveResult`.
        report.years.push_back({2024, archiveResult});
        return report;
    }
    void releaseCopies() override { calls->push_back("releaseCopies"); }
    engine::ArchiveOutcome archiveResult = engine::ArchiveOutcome::Archived;
};

class StartTest : public ScreenTest {
  protected:
    console::frmDbBk& loadWithSteps(engine::CopyOutcome copyResult = engine::CopyOutcome::Done) {
        auto env = environment();
        // The environment shares ownership of the steps. `steps` is a plain pointer to them, for
        // tests to set `during`.
        auto s = std::make_shared<RecordingSteps>();
        s->calls = &calls;
        s->copyResult = copyResult;
        steps = s.get();
        env.steps = s;
        return load(std::move(env));
    }
    // Box texts in the order they were raised, for whole-sequence comparison.
    QStringList texts() const {
        QStringList t;
        for (const auto& b : shell.boxes) t << b.text;
        return t;
    }
    std::vector<std::string> calls;
    RecordingSteps* steps = nullptr;
};

const QString kPdfDone = " ＰＤＦファィルの圧縮保存は終了しました。";
const QString kInUseText =
    "ZNpdfは現在使用です。\r\nメインプログラムを一度終了し、その後処理願います";
constexpr auto kDone = engine::CopyOutcome::Done;
constexpr auto kInUse = engine::CopyOutcome::InUse;
// Shown just before the screen starts the second-stage program and ends.
const QString kHandOff =
    " この後、最適化＆圧縮保存のプログラムが起動\r\n\r\nこのプログラムは終了します。";

}  // namespace

TEST_F(StartTest, AFullPassHandsOverToTheSecondStageProgramAndEnds) {
    // With the period box and both save choices ticked, the run is copy, archive, release, boxes,
    // start, end. Ending leaves the click as a thrown `ProgramEnded`.
    auto& s = loadWithSteps();
    s.Chk_Bkup[1]->setChecked(true);
    EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
    // The copies are let go before the second stage starts on them.
    EXPECT_EQ(calls, (std::vector<std::string>{"Bk_DbCopy", "Bk_PdfArchive", "releaseCopies"}));
    EXPECT_EQ(shell.endCode, ui::kExitDone);
    EXPECT_EQ(texts(), (QStringList{kPdfDone, kHandOff}));
    for (const auto& b : shell.boxes) {
        EXPECT_EQ(b.style, 0);
        EXPECT_EQ(b.title, "Tarnwick");
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].program.endsWith("/prog/Tarnwick2"));
    // The second-stage program gets the save year as its only argument.
    EXPECT_EQ(started[0].args, QStringList{"2024"});
    EXPECT_TRUE(shell.ended);
}

TEST_F(StartTest, AYearMismatchRefusesTheStartAndChangesNothing) {
    auto& s = loadWithSteps();
    // A year field of 2023 against a From year of 2024 stops the click before any step runs, and
    // the message label keeps its text.
    s.ImNum_Kensaku->setValue(2023);
    s.Lbl_Message->setText("before");
    s.Cmd_Syori_Click(0);
    EXPECT_EQ(texts(), QStringList{"指定年は　同じ年をセット　願います。"});
    EXPECT_EQ(s.Lbl_Message->text(), "before");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(started.empty());
}

TEST_F(StartTest, OnlyTheFromYearIsCompared) {
    auto& s = loadWithSteps();
    // From 2024 and To 2025 are accepted since only the From year is checked. With the DB choice
    // off and the period box unticked, nothing runs.
    s.ImDate_Kensaku[0]->setDateNumber(20240301);
    s.ImDate_Kensaku[1]->setDateNumber(20250228);
    s.Ch_DBsel[0]->setChecked(false);
    s.Cmd_Syori_Click(0);
    EXPECT_EQ(texts(), QStringList{});  // accepted; Chk_Bkup(1) unticked: nothing to do
}

TEST_F(StartTest, ChoicesDecideWhatRuns) {
    struct Case {
        const char* name;
        bool period, db, pdf;
        engine::CopyOutcome copyResult;
        std::vector<std::string> calls;
        QStringList boxes;
        bool ends;
    } cases[] = {
        {"neither save box", true, false, false, kDone, {}, {}, false},
        {"PDF only", true, false, true, kDone, {"Bk_PdfArchive"}, {kPdfDone}, false},
        {"DB without the period box",
         false,
         true,
         true,
         kDone,
         {"releaseCopies"},
         {kHandOff},
         true},
        {"a copy in use",
         true,
         true,
         true,
         kInUse,
         {"Bk_DbCopy", "Bk_PdfArchive"},
         {kInUseText, kPdfDone},
         false},
        {"DB only", true, true, false, kDone, {"Bk_DbCopy", "releaseCopies"}, {kHandOff}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        shell.boxes.clear();
        started.clear();
        auto& s = loadWithSteps(c.copyResult);
        s.Chk_Bkup[1]->setChecked(c.period);
        s.Ch_DBsel[0]->setChecked(c.db);
        s.Ch_DBsel[1]->setChecked(c.pdf);
        s.Lbl_Message->setText("old");
        // A pass that hands off leaves the click by throwing; any other returns with the pass
        // already over.
        if (c.ends) {
            EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
        } else {
            s.Cmd_Syori_Click(0);
            EXPECT_FALSE(s.passRunning());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(texts(), c.boxes);
        EXPECT_EQ(started.size(), c.ends ? 1u : 0u);
        // A pass that worked ends with its summary; one with nothing to do shows nothing.
        if (c.period && (c.db || c.pdf)) {
            EXPECT_TRUE(s.Lbl_Message->text().startsWith("【処理結果】 "))
                << s.Lbl_Message->text().toStdString();
        } else {
            EXPECT_EQ(s.Lbl_Message->text(), "");
        }
    }
}

// During the pass both buttons are clicked and a close is tried. None of them act, and `close()`
// reports the close as refused.
TEST_F(StartTest, ButtonsAndCloseDoNothingWhileAPassRuns) {
    auto& s = loadWithSteps(kInUse);
    s.show();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[1]->setChecked(false);
    bool ran = false;
    steps->during = [&] {
        ran = true;
        EXPECT_TRUE(s.passRunning());
        QTest::mouseClick(s.Cmd_Syori[0], Qt::LeftButton);
        QTest::mouseClick(s.Cmd_Syori[1], Qt::LeftButton);
        EXPECT_FALSE(s.close());
    };
    s.Cmd_Syori_Click(0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(calls, std::vector<std::string>{"Bk_DbCopy"});
    // The in-use refusal is the only box; the exit button inside the pass raised none.
    EXPECT_EQ(texts(), QStringList{kInUseText});  // the refusal only: no exit question
    EXPECT_TRUE(s.isVisible());
    EXPECT_FALSE(s.passRunning());
}

TEST_F(StartTest, EveryInputIgnoresTheOperatorWhileAPassRunsAndShowsItIsBusy) {
    auto& s = loadWithSteps(kInUse);
    s.show();
    QApplication::setActiveWindow(&s);
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[1]->setChecked(false);
    steps->during = [&] {
        // While a pass runs the pointer is busy and every listed input is disabled. The clicks and
        // keystrokes below change nothing.
        EXPECT_EQ(s.pointer(), ui::Pointer::Busy);
        EXPECT_EQ(s.cursor().shape(), Qt::WaitCursor);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 s.Opt_Ptn[0], s.Opt_Ptn[2], s.Opt_Ptn[3], s.ImDate_Kensaku[0], s.ImDate_Kensaku[1],
                 s.ImNum_Kensaku, s.Chk_Bkup[1], s.Ch_DBsel[0], s.Ch_DBsel[1], s.Cmd_Syori[0],
                 s.Cmd_Syori[1]})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        QTest::mouseClick(s.Opt_Ptn[2], Qt::LeftButton);
        QTest::mouseClick(s.Opt_Ptn[2], Qt::RightButton);
        QTest::mouseClick(s.Ch_DBsel[0], Qt::LeftButton);
        QTest::mouseClick(s.Chk_Bkup[1], Qt::LeftButton);
        QTest::keyClicks(s.ImNum_Kensaku, "7");
        QTest::keyClicks(s.ImDate_Kensaku[0], "20200101");
    };
    s.Cmd_Syori_Click(0);
    EXPECT_EQ(s.PrdFrom(), 20240101);
    EXPECT_EQ(s.ImNum_Kensaku->value(), 2024);
    EXPECT_TRUE(s.Ch_DBsel[0]->isChecked());
    EXPECT_TRUE(s.Chk_Bkup[1]->isChecked());
    EXPECT_TRUE(s.Opt_Ptn[0]->isChecked());
    // After the pass the pointer and the inputs are restored.
    EXPECT_EQ(s.pointer(), ui::Pointer::Default);  // and everything answers again
    EXPECT_TRUE(s.Opt_Ptn[2]->isEnabled());
    EXPECT_TRUE(s.Cmd_Syori[0]->isEnabled());
}

// From after To is refused with one box naming the From date as 2024/12/31. No step runs and the
// label is untouched.
TEST_F(StartTest, AReversedPeriodIsRefusedAndNothingRuns) {
    auto& s = loadWithSteps();
    s.Chk_Bkup[1]->setChecked(true);
    s.ImDate_Kensaku[0]->setDateNumber(20241231);
    s.ImDate_Kensaku[1]->setDateNumber(20240101);
    s.Lbl_Message->setText("before");
    s.Cmd_Syori_Click(0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(started.empty());
    ASSERT_EQ(texts().size(), 1);
    EXPECT_TRUE(texts()[0].contains("2024/12/31")) << texts()[0].toStdString();
    EXPECT_EQ(s.Lbl_Message->text(), "before");
}

TEST_F(StartTest, TheProgramEndsEvenWhenTheSecondStageCannotStart) {
    // A start that fails still ends the program. With the period box unticked and the DB choice
    // ticked from start-up, the click goes straight to the hand-off using the environment's own
    // steps.
    auto env = environment();
    env.startProgram = [](const QString&, const QStringList&) { return false; };
    auto& s = load(std::move(env));
    s.Chk_Bkup[1]->setChecked(false);
    EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
}
