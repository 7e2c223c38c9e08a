#pragma once
// The shell of a pass without a window: the product's messages go to stderr as lines,
// progress goes to stderr (one line redrawn in place on a terminal, plain lines a few at
// most each second otherwise), the message area is kept for the summary the caller prints
// on stdout. A question is answered only when the command line allows it (--yes);
// otherwise it is refused with a line saying so and the program ends with kExitRefused.

#include "platform/ui/shell.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace batch {

class BatchShell : public ui::Shell {
  public:
    // `yes`: questions are answered Yes (a box with Retry is answered Cancel: a step that
    // keeps failing is not retried for ever). `err` is where lines go (stderr).
    BatchShell(bool yes, std::FILE* err = stderr);

    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override;
    QString progress() const override { return progress_; }
    QString message() const override { return message_; }
    void setMessage(const QString& text) override { message_ = text; }
    void yield() override {}
    ui::Pointer pointer() const override { return ui::Pointer::Default; }
    void setPointer(ui::Pointer) override {}
    QString exeName() const override { return QStringLiteral("Tarnwick"); }
    void onEnd(std::function<void()> release) override { hooks_.push_back(std::move(release)); }
    // Runs the release hooks, flushes and ends the process with `code` (or with
    // `overrideCode` when one was set and `code` is 0).
    [[noreturn]] void endNow(int code) override;

    // Every box shown, as the lines written (for tests).
    const std::vector<QString>& shown() const { return shown_; }
    // An exit status to end with instead of 0 (the second stage's failure, say).
    void setOverrideCode(int code) { overrideCode_ = code; }
    // Writes the message area (the pass's report and summary) to `out`; endNow does it too.
    void printSummary(std::FILE* out = stdout);
    // For tests: called instead of ending the process; must not return.
    std::function<void(int)> endHook;

  private:
    void line(const QString& text);
    bool yes_;
    std::FILE* err_;
    bool terminal_;
    QString progress_, message_, lastStep_;
    std::chrono::steady_clock::time_point lastShown_{};
    std::vector<QString> shown_;
    std::vector<std::function<void()>> hooks_;
    int overrideCode_ = 0;
    bool summaryPrinted_ = false;
};

}  // namespace batch
