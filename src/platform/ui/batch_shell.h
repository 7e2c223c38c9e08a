#pragma once
// The shell of a run without a window (Tarnwick --batch, Tarnwick2 --batch). Nobody is
// there to answer:
//   - a box is written to the error stream as "<title>: <text>" ("\r\n" written as "\n");
//   - a question is answered without asking (unattendedAnswer) and the answer is written
//     below it; a question left unanswered (no --yes) either ends the program with
//     kExitRefused or is answered with the box's refusing button, as configured;
//   - the progress line goes to the error stream: on a terminal one line rewritten in place
//     and cut to the terminal's width (so that it never wraps), otherwise one line per change
//     with the time of day before it. A pass's overall step ("[2/3] ...") is a line of its
//     own and prefixes the progress; the PDF step's archiver list lines are shown as the
//     month folders they name. A new step (the product's text before the counts) is
//     shown at once; changes of the counts of the same step at most every `progressEvery`,
//     and a change held back is written by the next call that comes after that time (any
//     setProgress, yield, box or end), and before the next step's first line, so that each
//     step's last counts are always shown;
//   - the message area is kept; printSummary writes it (the pass's report and summary).

#include "platform/ui/release_hooks.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace ui {

// The answer a box gets when nobody may be asked. A box that offers Retry is answered
// Cancel (Abort where it has no Cancel) whatever `yes` says: a step that keeps failing is
// not retried for ever. A question (Yes/No, OK/Cancel) is answered Yes (OK) with `yes`,
// otherwise with its refusing button: Cancel where the box has it, else No.
[[nodiscard]] int unattendedAnswer(int style, bool yes);

// Whether the answer unattendedAnswer gave refuses a question that needed one.
[[nodiscard]] bool refusesQuestion(int style, bool yes);

// Whether `stream` is a terminal.
[[nodiscard]] bool isTerminal(std::FILE* stream);

// The columns `text` takes on a terminal: full-width (East Asian wide) characters take two,
// combining marks none, every other character one.
[[nodiscard]] int displayWidth(const QString& text);

// `text` cut so that it takes at most `columns` columns, its end replaced by "..." when cut.
[[nodiscard]] QString fitToWidth(const QString& text, int columns);

// The width of the terminal `stream` writes to; $COLUMNS, or 80, when it cannot be told.
[[nodiscard]] int terminalColumns(std::FILE* stream);

class BatchShell : public Shell {
  public:
    using Clock = std::chrono::steady_clock;

    // What a question left unanswered does.
    enum class OnRefusal {
        EndRefused,      // the program ends with kExitRefused (after the release hooks)
        AnswerRefusing,  // the box gets its refusing button; the caller's flow goes on
    };

    struct Config {
        QString program;          // exeName(): "Tarnwick", "Tarnwick2"
        bool yes = false;         // --yes: questions are answered Yes
        std::FILE* err = stderr;  // progress, boxes and answers
        bool terminal = false;    // err is a terminal: the progress line is rewritten
        OnRefusal onRefusal = OnRefusal::EndRefused;
        // A little below the 250 ms at which the steps report their counts, so that a report
        // arriving a moment early is not held back until the next one.
        std::chrono::milliseconds progressEvery{200};
        std::function<Clock::time_point()> now;  // the clock; steady_clock when empty
        // The terminal's width; terminalColumns(err) when empty (asked at every line, so a
        // resized terminal is followed).
        std::function<int()> columns;
        // The time of day put before a line that is not on a terminal ("14:03:07"); the
        // system clock's when empty.
        std::function<QString()> timeOfDay;
    };

    explicit BatchShell(Config config);

    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override;
    void setStep(int number, int count, const QString& name) override;
    QString progress() const override { return progress_; }
    QString message() const override { return message_; }
    void setMessage(const QString& text) override { message_ = text; }
    // Writes a progress change held back once its time has come.
    void yield() override;
    Pointer pointer() const override { return Pointer::Default; }
    void setPointer(Pointer) override {}
    QString exeName() const override { return config_.program; }
    void onEnd(std::function<void()> release) override { hooks_.add(std::move(release)); }
    // Runs the release hooks, writes a held-back progress change, prints the summary on
    // stdout and ends the process with `code` (or with the override code when one was set
    // and `code` is kExitDone).
    [[noreturn]] void endNow(int code) override;

    // Every box shown, as the lines written (for tests).
    const std::vector<QString>& shown() const { return shown_; }
    // An exit status to end with instead of kExitDone (the second stage's failure, say).
    void setOverrideCode(int code) { overrideCode_ = code; }
    // Writes a held-back progress change and ends a progress line a terminal shows in place,
    // so that what follows starts on a line of its own.
    void endProgressLine();
    // Writes the message area (once) to `out`, each "\r\n" as "\n".
    void printSummary(std::FILE* out = stdout);
    // For tests: called instead of ending the process; must not return.
    std::function<void(int)> endHook;

  private:
    Clock::time_point now() const { return config_.now ? config_.now() : Clock::now(); }
    void writeLine(const QString& text);
    void showProgress();
    void flushHeld();
    QString stamped(const QString& line) const;
    QString shownText(const QString& progress);

    Config config_;
    QString progress_, message_, shownStep_;
    QString stepPrefix_;         // "[2/3] " once a pass has named its steps
    QStringList listed_;         // the month folders the archiver's list names so far
    bool held_ = false;          // progress_ is newer than what was written
    bool progressOpen_ = false;  // a terminal's progress line waits for its line break
    Clock::time_point lastShown_{};
    std::vector<QString> shown_;
    ReleaseHooks hooks_;
    int overrideCode_ = 0;
    bool summaryPrinted_ = false;
};

}  // namespace ui
