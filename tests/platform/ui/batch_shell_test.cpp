// The shell without a window: what it answers, and that its progress line neither floods the
// error stream nor holds a change back longer than its limit.

#include "platform/ui/batch_shell.h"

#include "captured_stream.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

using Captured = testing_support::CapturedStream;

// Gives each test a shell that writes to a captured stream, with a clock and a time of day the
// test sets through t and timeOfDay, so the progress limit can be stepped to the millisecond.
struct Clocked {
    Captured err;
    ui::BatchShell::Clock::time_point t{};
    QString timeOfDay;  // empty: no time before the lines
    // shell is declared after err, t and timeOfDay so that those members are already constructed
    // when config() reads err.file and captures this.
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
        // Counts within a step are written at most once per 250 ms. The counting test steps the
        // clock around this value.
        c.progressEvery = 250ms;
        c.now = [this] { return t; };
        c.timeOfDay = [this] { return timeOfDay; };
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
    // Without --yes, a question gets its refusing button and counts as refused; with --yes it gets
    // Yes or OK. A box that offers Retry never gets Retry: it ends with Cancel or Abort and is not
    // counted as refused.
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
    // With EndRefused, msgBox ends the program. endHook is replaced by one that throws, so the
    // test regains control with the exit code instead of the process ending.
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
    // The onEnd hooks must run exactly once before the end.
    EXPECT_EQ(released, 1);
    // The title and text of the box go to the error stream, followed by the reason the question
    // was refused.
    EXPECT_EQ(ending.err.text(),
              "T: go on?\n  -> refused: no question is asked without a window; --yes answers "
              "Yes\n");

    // The default, AnswerRefusing, returns No for a Yes/No question and lets the program go on.
    Clocked answering;
    EXPECT_EQ(answering.shell.msgBox(QStringLiteral("go on?"), ui::kYesNo, QStringLiteral("T")),
              ui::kAnswerNo);
    EXPECT_EQ(answering.shell.exeName(), QStringLiteral("Tarnwick"));
}

TEST(BatchShell, CountsOfAStepAreLimitedButNoChangeIsHeldBackLongerThanTheLimit) {
    // Trace with the 250 ms limit. At 0 ms, 1% is a new step and is written. At 100 ms, 2% and 3%
    // are held. A yield at 200 ms is too early; at 260 ms it writes the latest value, 3%. The
    // repeat at 260 ms is unchanged. At 270 ms, 100% is held until the step changes to tidy, which
    // writes it first.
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
    // On a terminal, each update returns to the line's start and clears the rest with ESC[K. A box
    // first ends the line with a newline, and CR LF in its text becomes a plain newline.
    Clocked c(true);
    c.shell.setProgress(QStringLiteral("one"));
    c.shell.setProgress(QStringLiteral("two　1%"));
    EXPECT_EQ(c.shell.msgBox(QStringLiteral("a\r\nb"), ui::kOkOnly, QStringLiteral("T")),
              ui::kAnswerOk);
    EXPECT_EQ(c.err.text(), "\rone\x1b[K\rtwo　1%\x1b[K\nT: a\nb\n");
    Captured out;
    // The leading space and the CR LF endings are normalised. printSummary writes only on its
    // first call, so the second call adds nothing.
    c.shell.setMessage(QStringLiteral(" line 1\r\nline 2\r\n"));
    c.shell.printSummary(out.file);
    c.shell.printSummary(out.file);
    EXPECT_EQ(out.text(), "line 1\nline 2\n");
}

// Full-width letters, kana, kanji and the ideographic space take two columns, half-width katakana
// one, and a combining accent none. A character beyond the basic plane, stored as two UTF-16
// units, counts as one character of width two. For example, the six full-width characters of
// "ＤＢのコピー" give 12.
TEST(BatchShell, DisplayWidthCountsFullWidthCharactersTwice) {
    const struct {
        QString text;
        int width;
    } cases[] = {
        {"abc", 3},
        {"ＤＢのコピー", 12},
        {"ｱｲｳ", 3},                         // half-width katakana
        {QStringLiteral("e\u0301"), 1},     // a combining accent takes no column
        {QStringLiteral("\U00020B9F"), 2},  // beyond the basic plane
        {"　", 2},                          // the ideographic space
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::displayWidth(c.text), c.width) << c.text.toStdString();
    // Text that fits is kept whole. Otherwise it ends with "..." within the width: at 7 columns
    // the dots leave 4, which is room for two wide characters; at 6, "abc" plus the dots.
    EXPECT_EQ(ui::fitToWidth("ＡＢＣＤ", 8), "ＡＢＣＤ");
    EXPECT_EQ(ui::fitToWidth("ＡＢＣＤ", 7), "ＡＢ...");  // a wide character is never split
    EXPECT_EQ(ui::fitToWidth("abcdefgh", 6), "abc...");
}

// Without a terminal, every line starts with the time of day and [step/total]. List lines are
// shown by folder, and a line carrying counts is shown as the range from the first to the last
// folder listed in this step, with the folder count.
TEST(BatchShell, WithoutATerminalEveryLineHasItsTimeAndTheStepBeforeIt) {
    Clocked c;
    c.timeOfDay = "14:03:07";
    c.shell.setStep(2, 3, QStringLiteral("ＰＤＦの圧縮保存"));
    c.shell.setProgress(QStringLiteral("\"/srv/PDF/\" \"2024/B01\" \"|*.pdf\" -x "));
    c.shell.setProgress(QStringLiteral("\"/srv/PDF/\" \"2024/B02\" \"|*.pdf\" -x "));
    c.shell.setProgress(QStringLiteral("\"/srv/PDF/\" \"2024/B02\" \"|*.pdf\" -x 　3/9 ファイル"));
    c.shell.endProgressLine();
    EXPECT_EQ(c.err.text(),
              "14:03:07 [2/3] ＰＤＦの圧縮保存\n"
              "14:03:07 [2/3] ＰＤＦ リスト 2024/B01\n"
              "14:03:07 [2/3] ＰＤＦ リスト 2024/B02\n"
              "14:03:07 [2/3] ＰＤＦ 圧縮 2024/B01～2024/B02 (2 フォルダ)　3/9 ファイル\n");
}

// The progress as a terminal of `columns` shows it: what is written through a pseudo-terminal
// of that size, split where the cursor goes back to the line's start or to a new line.
TEST(BatchShell, OnATerminalTheProgressLineNeverWraps) {
    const QString longCopy = QStringLiteral(
        "ＤＢのコピー ZNpdfLog.mdb → /srv/fendral/DATA/BKUP/ZNpdfLog.mdb　123.4/456.7 MB 27%　"
        "残り 12 秒");
    for (const int columns : {60, 80, 120}) {
        SCOPED_TRACE(columns);
        int master = -1, slave = -1;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        // openpty gives a real terminal of the chosen width, so isTerminal must report true and
        // every line must fit that width.
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
        std::FILE* err = ::fdopen(slave, "w");
        ASSERT_NE(err, nullptr);
        {
            ui::BatchShell::Config config;
            config.program = QStringLiteral("Tarnwick");
            config.err = err;
            config.terminal = ui::isTerminal(err);
            ASSERT_TRUE(config.terminal);
            // The shell is destroyed before the slave end is closed, so anything it writes when it
            // ends is also captured.
            ui::BatchShell shell(config);
            // The title gets 60 extra characters so that the first line has to be cut to fit.
            shell.setStep(1, 3, QStringLiteral("ＤＢのコピーと整理") + QString(60, u'…'));
            shell.setProgress(longCopy);
            shell.setProgress(QStringLiteral("\"/srv/fendral/PDF/\" \"2025/B12\" \"|*.pdf\" -x "));
            shell.setProgress(QStringLiteral("short"));
            shell.endProgressLine();
        }
        std::fclose(err);
        std::string bytes;
        char buf[4096];
        // Closing the slave end lets read on the master stop once nothing remains, whether it then
        // returns zero or fails.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) bytes.append(buf, n);
        ::close(master);
        QString shown = QString::fromUtf8(bytes);
        shown.remove(QStringLiteral("\x1b[K"));
        // ESC[K is dropped and the bytes are split at every run of CR and LF, giving the lines in
        // the order a terminal would show them. Four are expected, one for the step and one for
        // each setProgress.
        const QStringList lines = shown.split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << bytes;
        for (const QString& line : lines)
            EXPECT_LT(ui::displayWidth(line), columns) << line.toStdString();
        EXPECT_TRUE(lines[0].startsWith("[1/3] ＤＢのコピーと整理"));
        EXPECT_TRUE(lines[1].startsWith("[1/3] ＤＢのコピー ZNpdfLog.mdb"));
        EXPECT_EQ(lines[2], "[1/3] ＰＤＦ リスト 2025/B12");
        EXPECT_EQ(lines[3], "[1/3] short");
        // Only at 120 columns does the whole copy line fit, ending with its remaining time.
        if (columns == 120) {
            EXPECT_TRUE(lines[1].endsWith("残り 12 秒"));  // room for all
        }
    }
}
