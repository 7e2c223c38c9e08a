// The window-less run: nobody answers its questions, progress goes to stderr and the
// summary to stdout.

#include "stage2/batch.h"
#include "stage2/texts.h"
#include "stage2_fixture.h"

#include "captured_stream.h"

#include <gtest/gtest.h>

#include <regex>

#include <cstdio>

using namespace stage2test;

namespace {

using Captured = testing_support::CapturedStream;

}  // namespace

TEST(Stage2Batch, AQuestionIsAnsweredYesOnlyWithYesAndRefusedOtherwise) {
    struct Case {
        int style;
        bool yes;
        int answer;
    } cases[] = {
        {ui::kOkOnly, false, ui::kAnswerOk},
        {ui::kYesNo | ui::kDefaultButton2, false, ui::kAnswerNo},
        {ui::kYesNo, true, ui::kAnswerYes},
        {ui::kYesNoCancel | ui::kDefaultButton2, false, ui::kAnswerCancel},
        {ui::kYesNoCancel, true, ui::kAnswerYes},
        {ui::kOkCancel, false, ui::kAnswerCancel},
        {ui::kOkCancel, true, ui::kAnswerOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(ui::unattendedAnswer(c.style, c.yes), c.answer);
    }
}

TEST(Stage2Batch, ProgressIsOneLineEachOrRewrittenInPlaceOnATerminal) {
    for (const bool terminal : {false, true}) {
        Captured err;
        ui::BatchShell shell(stage2::shellConfig(false, err.file, terminal));
        shell.setProgress("one");
        shell.setProgress("one");
        shell.setProgress("two");
        EXPECT_EQ(shell.msgBox("a\r\nb", ui::kYesNo, "T"), ui::kAnswerNo);
        // Off a terminal each progress line carries its time of day.
        const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d (one|two)");
        EXPECT_EQ(std::regex_search(err.text(), stamp), !terminal) << err.text();
        const std::string text =
            terminal ? err.text() : std::regex_replace(err.text(), stamp, "$1$2");
        EXPECT_EQ(text, terminal ? "\rone\x1b[K\rtwo\x1b[K\nT: a\nb\n  -> refused: no question "
                                   "is asked without a window; --yes answers Yes\n"
                                 : "one\ntwo\nT: a\nb\n  -> refused: no question is asked "
                                   "without a window; --yes answers Yes\n");
    }
}

TEST(Stage2Batch, CopiesOfAnotherYearAreRefusedUnlessYesAndTheSummaryGoesToStdout) {
    Installation inst(2023);
    stage2::Request request;
    request.year = 2024;
    request.wait = std::chrono::milliseconds(0);
    {
        Captured out, err;
        EXPECT_EQ(stage2::runBatch(request, inst.settings(), false, out.file, err.file, false),
                  ui::kExitRefused);
        EXPECT_EQ(out.text().substr(0, out.text().find('\n')),
                  "ＤＢの最適化＆圧縮保存 2024年: 中止しました。");
        EXPECT_NE(err.text().find("--yes answers Yes"), std::string::npos) << err.text();
        EXPECT_FALSE(fs::exists(inst.generation(2024, 1)));
    }
    Captured out, err;
    EXPECT_EQ(stage2::runBatch(request, inst.settings(), true, out.file, err.file, false),
              ui::kExitDone);
    EXPECT_NE(out.text().find("圧縮保存ファイル: " + inst.generation(2024, 1).string()),
              std::string::npos)
        << out.text();
    EXPECT_NE(err.text().find(stage2::compactProgress(3, 3, "ZNpdfBun.mdb").toStdString()),
              std::string::npos)
        << err.text();
    EXPECT_TRUE(fs::exists(inst.generation(2024, 1)));
}
