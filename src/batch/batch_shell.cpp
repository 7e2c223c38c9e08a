/*
 * Implements the window-less shell by writing boxes and progress to an error stream and keeping
 * the message area for a summary. msgBox flattens each box to one line, records it and answers it
 * from the box's button group. A question that can only be refused ends the process through
 * endNow. setProgress throttles repeated counts of one step. endNow runs the release hooks, prints
 * the summary once and exits without returning.
 */
#include "batch/batch_shell.h"

#include <unistd.h>

#include <cstdlib>

namespace batch {
namespace {

// The message box's buttons: does it ask anything, and what is Yes / Cancel here.
bool isQuestion(int style) {
    // The low three bits of a style select the button group, so flags in higher bits, such as an
    // icon, do not change the answer.
    const int buttons = style & 7;
    return buttons != ui::kOkOnly;
}

int answerFor(int style, bool yes) {
    switch (style & 7) {
        case ui::kYesNo:
        case ui::kYesNoCancel:
            // 0 is no button's answer; msgBox reads it as a refusal. Yes/No boxes are the only
            // group that can produce it.
            return yes ? ui::kAnswerYes : 0;
        case ui::kRetryCancel:
        case ui::kOkCancel:
        case ui::kCancelTryContinue:
            // These groups always get Cancel, so a retryable failure never loops and never ends
            // the process as refused.
            return ui::kAnswerCancel;
        case ui::kAbortRetryIgnore:
            return ui::kAnswerAbort;
        default:
            return ui::kAnswerOk;
    }
}

}  // namespace

BatchShell::BatchShell(bool yes, std::FILE* err)
    : yes_(yes), err_(err), terminal_(::isatty(::fileno(err)) == 1) {}

void BatchShell::line(const QString& text) {
    // On a terminal the progress line has no newline, so one is written first to keep the message
    // from overwriting it.
    if (terminal_ && !progress_.isEmpty()) std::fputs("\n", err_);  // leave the progress line
    std::fputs((text + QStringLiteral("\n")).toUtf8().constData(), err_);
    std::fflush(err_);
}

int BatchShell::msgBox(const QString& text, int style, const QString& title) {
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QString shown = title + QStringLiteral(": ") + flat;
    shown_.push_back(shown);
    line(shown);
    const int answer = answerFor(style, yes_);
    if (isQuestion(style) && answer == 0) {
        line(QStringLiteral("refused: this question needs an answer; give --yes to answer Yes"));
        endNow(ui::kExitRefused);
    }
    return answer;
}

void BatchShell::setProgress(const QString& text) {
    progress_ = text;
    // The step is the product's text before the counts; a new step is always shown, the
    // same step's counts at most once a second.
    const QString step = text.section(QStringLiteral("　"), 0, 0);
    const auto now = std::chrono::steady_clock::now();
    // E.g. counts of the same step arriving at 0.2 s and 0.7 s after the last shown one are
    // dropped; a new step text is written at once.
    if (step == lastStep_ && now - lastShown_ < std::chrono::seconds(1)) return;
    lastStep_ = step;
    lastShown_ = now;
    if (terminal_) {
        // Carriage return and erase-line redraw the single progress line in place; a file or pipe
        // gets plain lines instead.
        std::fputs(("\r\033[K" + text).toUtf8().constData(), err_);
    } else {
        std::fputs((text + QStringLiteral("\n")).toUtf8().constData(), err_);
    }
    std::fflush(err_);
}

void BatchShell::printSummary(std::FILE* out) {
    if (summaryPrinted_) return;
    summaryPrinted_ = true;
    QString text = message_.trimmed();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.isEmpty()) std::fputs((text + QStringLiteral("\n")).toUtf8().constData(), out);
    std::fflush(out);
}

void BatchShell::endNow(int code) {
    // Hooks run newest first, so a release depends only on resources acquired before it; clearing
    // them keeps a second endNow from running them again.
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) (*it)();
    hooks_.clear();
    printSummary();
    // The override applies only to a successful end; a refusal or failure code is kept.
    if (code == ui::kExitDone && overrideCode_ != 0) code = overrideCode_;
    if (terminal_ && !progress_.isEmpty()) std::fputs("\n", err_);
    std::fflush(nullptr);
    if (endHook) endHook(code);
    // _Exit skips static destructors and atexit handlers, which is why every stream was flushed
    // just before.
    std::_Exit(code);
}

}  // namespace batch
