#include "screen_fixture.h"

#include <QTest>

using testing_support::ProgramEnded;
using testing_support::ScreenTest;

namespace {

struct RecordingSteps : console::RunSteps {
    std::vector<std::string>* calls;
    std::int16_t copyResult = 0;
    std::function<void()> during;
    void Bk_DbCopy(std::int16_t& result) override {
        calls->push_back("Bk_DbCopy");
        if (during) during();
        result = copyResult;
    }
    void Bk_PdfArchive() override { calls->push_back("Bk_PdfArchive"); }
};

class StartTest : public ScreenTest {
  protected:
    console::frmDbBk& loadWithSteps(std::int16_t copyResult = 0) {
        auto env = environment();
        env.createSteps = [this, copyResult](console::frmDbBk&) {
            auto s = std::make_unique<RecordingSteps>();
            s->calls = &calls;
            s->copyResult = copyResult;
            steps = s.get();
            return s;
        };
        return load(std::move(env));
    }
    QStringList texts() const {
        QStringList t;
        for (const auto& b : shell.boxes) t << b.text;
        return t;
    }
    std::vector<std::string> calls;
    RecordingSteps* steps = nullptr;
};

const QString kPdfDone = " ＰＤＦファィルの圧縮保存は終了しました。";
const QString kHandOff =
    " この後、最適化＆圧縮保存のプログラムが起動\r\n\r\nこのプログラムは終了します。";

}  // namespace

TEST_F(StartTest, AFullPassHandsOverToTheSecondStageProgramAndEnds) {
    auto& s = loadWithSteps();
    s.Chk_Bkup[1]->setChecked(true);
    EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
    EXPECT_EQ(calls, (std::vector<std::string>{"Bk_DbCopy", "Bk_PdfArchive"}));
    EXPECT_EQ(texts(), (QStringList{kPdfDone, kHandOff}));
    for (const auto& b : shell.boxes) {
        EXPECT_EQ(b.style, 0);
        EXPECT_EQ(b.title, "Tarnwick");
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].program.endsWith("/prog/Tarnwick2"));
    EXPECT_EQ(started[0].args, QStringList{"2024"});
    EXPECT_TRUE(shell.ended);
}

TEST_F(StartTest, AYearMismatchRefusesTheStartAndChangesNothing) {
    auto& s = loadWithSteps();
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
        std::int16_t copyResult;
        std::vector<std::string> calls;
        QStringList boxes;
        bool ends;
    } cases[] = {
        {"neither save box", true, false, false, 0, {}, {}, false},
        {"PDF only", true, false, true, 0, {"Bk_PdfArchive"}, {kPdfDone}, false},
        {"DB without the period box", false, true, true, 0, {}, {kHandOff}, true},
        {"a copy in use", true, true, true, 9, {"Bk_DbCopy", "Bk_PdfArchive"}, {kPdfDone}, false},
        {"DB only", true, true, false, 0, {"Bk_DbCopy"}, {kHandOff}, true},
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
        if (c.ends) {
            EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
        } else {
            s.Cmd_Syori_Click(0);
            EXPECT_FALSE(s.passRunning());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(texts(), c.boxes);
        EXPECT_EQ(started.size(), c.ends ? 1u : 0u);
        EXPECT_EQ(s.Lbl_Message->text(), "");
    }
}

TEST_F(StartTest, ButtonsAndCloseDoNothingWhileAPassRuns) {
    auto& s = loadWithSteps(9);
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
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_TRUE(s.isVisible());
    EXPECT_FALSE(s.passRunning());
}

TEST_F(StartTest, TheProgramEndsEvenWhenTheSecondStageCannotStart) {
    auto env = environment();
    env.startProgram = [](const QString&, const QStringList&) { return false; };
    auto& s = load(std::move(env));
    s.Chk_Bkup[1]->setChecked(false);
    EXPECT_THROW(s.Cmd_Syori_Click(0), ProgramEnded);
}
