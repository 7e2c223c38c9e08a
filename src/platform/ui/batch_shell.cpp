#include "platform/ui/batch_shell.h"

#include <unistd.h>

#include <cstdlib>

namespace ui {
namespace {

QString plain(const QString& text) {
    QString t = text;
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

int buttonsOf(int style) {
    return style & 0xF;
}

bool offersRetry(int buttons) {
    return buttons == kRetryCancel || buttons == kAbortRetryIgnore || buttons == kCancelTryContinue;
}

bool isQuestion(int buttons) {
    return buttons == kYesNo || buttons == kYesNoCancel || buttons == kOkCancel;
}

}  // namespace

int unattendedAnswer(int style, bool yes) {
    const int buttons = buttonsOf(style);
    if (offersRetry(buttons)) return buttons == kAbortRetryIgnore ? kAnswerAbort : kAnswerCancel;
    switch (buttons) {
        case kYesNo:
            return yes ? kAnswerYes : kAnswerNo;
        case kYesNoCancel:
            return yes ? kAnswerYes : kAnswerCancel;
        case kOkCancel:
            return yes ? kAnswerOk : kAnswerCancel;
        default:
            return kAnswerOk;
    }
}

bool refusesQuestion(int style, bool yes) {
    return !yes && isQuestion(buttonsOf(style));
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

BatchShell::BatchShell(Config config) : config_(std::move(config)) {}

void BatchShell::writeLine(const QString& text) {
    endProgressLine();
    std::fputs((plain(text) + u'\n').toUtf8().constData(), config_.err);
    std::fflush(config_.err);
}

int BatchShell::msgBox(const QString& text, int style, const QString& title) {
    const QString shown = title + QStringLiteral(": ") + plain(text);
    shown_.push_back(shown);
    writeLine(shown);
    const int buttons = buttonsOf(style);
    const int answer = unattendedAnswer(style, config_.yes);
    if (offersRetry(buttons)) {
        writeLine(QStringLiteral("  -> not retried without a window"));
    } else if (refusesQuestion(style, config_.yes)) {
        writeLine(
            QStringLiteral("  -> refused: no question is asked without a window; "
                           "--yes answers Yes"));
        if (config_.onRefusal == OnRefusal::EndRefused) endNow(kExitRefused);
    } else if (isQuestion(buttons)) {
        writeLine(QStringLiteral("  -> Yes (--yes)"));
    }
    return answer;
}

void BatchShell::setProgress(const QString& text) {
    if (text == progress_) return;
    // The step is the product's text before the counts (they follow an ideographic space).
    const QString step = text.section(QStringLiteral("　"), 0, 0);
    if (step != shownStep_) {
        flushHeld();  // the last counts of the step before
        progress_ = text;
        showProgress();
        return;
    }
    progress_ = text;
    held_ = true;
    yield();
}

void BatchShell::yield() {
    if (held_ && now() - lastShown_ >= config_.progressEvery) showProgress();
}

void BatchShell::flushHeld() {
    if (held_) showProgress();
}

void BatchShell::showProgress() {
    held_ = false;
    shownStep_ = progress_.section(QStringLiteral("　"), 0, 0);
    lastShown_ = now();
    if (!config_.terminal) {
        std::fputs((plain(progress_) + u'\n').toUtf8().constData(), config_.err);
    } else {
        // Rewritten in place: back to the line's start, the text, the rest of the line cleared.
        std::fputs(("\r" + plain(progress_) + QStringLiteral("\x1b[K")).toUtf8().constData(),
                   config_.err);
        progressOpen_ = true;
    }
    std::fflush(config_.err);
}

void BatchShell::endProgressLine() {
    flushHeld();
    if (!progressOpen_) return;
    std::fputc('\n', config_.err);
    std::fflush(config_.err);
    progressOpen_ = false;
}

void BatchShell::printSummary(std::FILE* out) {
    if (summaryPrinted_) return;
    summaryPrinted_ = true;
    const QString text = plain(message_).trimmed();
    if (!text.isEmpty()) std::fputs((text + u'\n').toUtf8().constData(), out);
    std::fflush(out);
}

void BatchShell::endNow(int code) {
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) (*it)();
    hooks_.clear();
    endProgressLine();
    printSummary();
    if (code == kExitDone && overrideCode_ != 0) code = overrideCode_;
    std::fflush(nullptr);
    if (endHook) endHook(code);
    std::_Exit(code);
}

}  // namespace ui
