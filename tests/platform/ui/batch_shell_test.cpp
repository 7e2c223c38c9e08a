// The shell without a window: what it answers, and that its progress line neither floods the
// error stream nor holds a change back longer than its limit.

#include "platform/ui/batch_shell.h"

#include "captured_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

using Captured = testing_support::CapturedStream;

struct Clocked {
    Captured err;
    ui::BatchShell::Clock::time_point t{};
    ui::BatchShell shell;
    explicit Clocked(bool terminal = false, ui::BatchShell::OnRefusal onRefusal =
                                                ui::BatchShell::OnRefusal::AnswerRefusing)
        : shell(config(terminal, onRefusal)) {}
    ui::BatchShell::Config config(bool terminal, ui::BatchShell::OnRefusal onRefusal) {
        ui::BatchShell::Config c;
        c.program = QStringLiteral("Tarnwick");
        c.err = err.file;
        c.terminal = terminal;
        c.onRefusal = onRefusal;
        c.progressEvery = 250ms;
        c.now = [this] { return t; };
        return c;
    }
};

}  // namespace

TEST(BatchShell, EveryBoxGetsTheAnswerNobodyNeedsToGive) {
    struct Case {
        int style;
        bool yes;
        int answer;
        bool refused;
    } cases[] = {
        {ui::kOkOnly | ui::kCritical, false, ui::kAnswerOk, false},
        {ui::kYesNo | ui::kDefaultButton2, false, ui::kAnswerNo, true},
        {ui::kYesNo, true, ui::kAnswerYes, false},
        {ui::kYesNoCancel, false, ui::kAnswerCancel, true},
        {ui::kYesNoCancel, true, ui::kAnswerYes, false},
        {ui::kOkCancel, false, ui::kAnswerCancel, true},
        {ui::kOkCancel, true, ui::kAnswerOk, false},
        // A failing step is not retried for ever, --yes or not.
        {ui::kRetryCancel | ui::kExclamation, true, ui::kAnswerCancel, false},
        {ui::kRetryCancel, false, ui::kAnswerCancel, false},
        {ui::kAbortRetryIgnore, true, ui::kAnswerAbort, false},
        {ui::kCancelTryContinue, true, ui::kAnswerCancel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " yes=" << c.yes);
        EXPECT_EQ(ui::unattendedAnswer(c.style, c.yes), c.answer);
        EXPECT_EQ(ui::refusesQuestion(c.style, c.yes), c.refused);
    }
}

TEST(BatchShell, AnUnansweredQuestionEndsRefusedOrGetsTheRefusingButtonAsConfigured) {
    struct Ended {
        int code;
    };
    Clocked ending(false, ui::BatchShell::OnRefusal::EndRefused);
    int released = 0;
    ending.shell.onEnd([&] { ++released; });
    ending.shell.endHook = [](int code) { throw Ended{code}; };
    try {
        (void)ending.shell.msgBox(QStringLiteral("go on?"), ui::kYesNo, QStringLiteral("T"));
        ADD_FAILURE() << "the program went on";
    } catch (const Ended& e) {
        EXPECT_EQ(e.code, ui::kExitRefused);
    }
    EXPECT_EQ(released, 1);
    EXPECT_EQ(ending.err.text(),
              "T: go on?\n  -> refused: no question is asked without a window; --yes answers "
              "Yes\n");

    Clocked answering;
    EXPECT_EQ(answering.shell.msgBox(QStringLiteral("go on?"), ui::kYesNo, QStringLiteral("T")),
              ui::kAnswerNo);
    EXPECT_EQ(answering.shell.exeName(), QStringLiteral("Tarnwick"));
}

TEST(BatchShell, CountsOfAStepAreLimitedButNoChangeIsHeldBackLongerThanTheLimit) {
    Clocked c;
    c.shell.setProgress(QStringLiteral("copy　1%"));  // a new step: shown at once
    c.t += 100ms;
    c.shell.setProgress(QStringLiteral("copy　2%"));  // held back
    c.shell.setProgress(QStringLiteral("copy　3%"));  // held back
    c.t += 100ms;
    c.shell.yield();  // not yet due
    c.t += 60ms;
    c.shell.yield();                                  // due: the latest counts
    c.shell.setProgress(QStringLiteral("copy　3%"));  // no change, nothing written
    c.t += 10ms;
    c.shell.setProgress(QStringLiteral("copy　100%"));  // held back ...
    c.shell.setProgress(QStringLiteral("tidy"));        // ... and written before the next step
    c.shell.setProgress(QStringLiteral("tidy　5%"));    // a step's first counts wait too
    c.shell.endProgressLine();
    EXPECT_EQ(c.err.text(), "copy　1%\ncopy　3%\ncopy　100%\ntidy\ntidy　5%\n");
}

TEST(BatchShell, OnATerminalTheLineIsRewrittenAndEndedBeforeABoxAndTheSummaryIsPrintedOnce) {
    Clocked c(true);
    c.shell.setProgress(QStringLiteral("one"));
    c.shell.setProgress(QStringLiteral("two　1%"));
    EXPECT_EQ(c.shell.msgBox(QStringLiteral("a\r\nb"), ui::kOkOnly, QStringLiteral("T")),
              ui::kAnswerOk);
    EXPECT_EQ(c.err.text(), "\rone\x1b[K\rtwo　1%\x1b[K\nT: a\nb\n");
    Captured out;
    c.shell.setMessage(QStringLiteral(" line 1\r\nline 2\r\n"));
    c.shell.printSummary(out.file);
    c.shell.printSummary(out.file);
    EXPECT_EQ(out.text(), "line 1\nline 2\n");
}
