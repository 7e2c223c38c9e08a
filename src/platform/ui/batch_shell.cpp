/*
 * Runs the program's dialogs and progress reports on a stream when there is no window. Message
 * boxes are written as lines and answered from the style's button set and config_.yes. setProgress
 * holds a step's counts back until progressEvery has passed, and writeLine, setStep and endNow
 * close any open progress line before writing. On a terminal progress rewrites one line fitted to
 * its width, elsewhere each report is a timestamped line; endNow runs the hooks, prints the
 * summary once and ends the process without returning.
 */
#include "platform/ui/batch_shell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QTime>

#include <algorithm>

#include <cstdlib>

namespace ui {
namespace {

QString plain(const QString& text) {
    QString t = text;
    // CR LF is replaced before lone CR, so a Windows line end becomes one line break, not two.
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

int buttonsOf(int style) {
    // The low four bits of the style select the button set.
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
    // Boxes that offer a retry never get it: Abort for Abort/Retry/Ignore, Cancel otherwise,
    // whatever `yes` says.
    if (offersRetry(buttons)) return buttons == kAbortRetryIgnore ? kAnswerAbort : kAnswerCancel;
    switch (buttons) {
        case kYesNo:
            return yes ? kAnswerYes : kAnswerNo;
        case kYesNoCancel:
            return yes ? kAnswerYes : kAnswerCancel;
        case kOkCancel:
            return yes ? kAnswerOk : kAnswerCancel;
        default:
            // Boxes that ask nothing, such as a lone OK, are answered OK.
            return kAnswerOk;
    }
}

bool refusesQuestion(int style, bool yes) {
    return !yes && isQuestion(buttonsOf(style));
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

namespace {

// East Asian Wide and Fullwidth, as terminals lay them out.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

int charWidth(char32_t c) {
    // NUL, non-spacing and enclosing marks and format characters take no column, so "e" with a
    // combining accent counts 1, and a wide ideograph followed by "a" counts 3.
    if (c == 0) return 0;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
        category == QChar::Other_Format)
        return 0;
    return isWide(c) ? 2 : 1;
}

}  // namespace

int displayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4()) width += charWidth(c);
    return width;
}

QString fitToWidth(const QString& text, int columns) {
    if (displayWidth(text) <= columns) return text;
    const QString more = QStringLiteral("...");
    // With columns 10 and a text 12 wide, room is 7: characters are kept until the next would pass
    // 7 columns, then "..." follows. A wide character that would cross the room is dropped whole,
    // so the result may be one column narrower.
    const int room = columns - static_cast<int>(more.size());
    // With no room for any character the dots themselves are cut: 2 columns give "..", zero or
    // fewer an empty string.
    if (room <= 0) return more.left(std::max(columns, 0));
    QString kept;
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = charWidth(c);
        if (width + w > room) break;
        width += w;
        kept += QString::fromUcs4(&c, 1);
    }
    return kept + more;
}

int terminalColumns(std::FILE* stream) {
    winsize size{};
    // The stream's terminal size comes first, then a positive COLUMNS, then 80.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

BatchShell::BatchShell(Config config) : config_(std::move(config)) {}

void BatchShell::writeLine(const QString& text) {
    // Ending the progress line first keeps the message from being written onto the line that is
    // rewritten in place.
    endProgressLine();
    std::fputs((plain(text) + u'\n').toUtf8().constData(), config_.err);
    std::fflush(config_.err);
}

int BatchShell::msgBox(const QString& text, int style, const QString& title) {
    const QString shown = title + QStringLiteral(": ") + plain(text);
    shown_.push_back(shown);
    writeLine(shown);
    const int buttons = buttonsOf(style);
    // The answer is computed before any note is written and is returned even for a refused
    // question, unless EndRefused ends the process.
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
    // Identical text neither changes the hold nor writes anything.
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
    // Called between reports too, so held counts appear once progressEvery has passed even when no
    // new text arrives.
    if (held_ && now() - lastShown_ >= config_.progressEvery) showProgress();
}

void BatchShell::flushHeld() {
    if (held_) showProgress();
}

QString BatchShell::stamped(const QString& line) const {
    const QString time = config_.timeOfDay
                             ? config_.timeOfDay()
                             : QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // An empty time from the configured clock leaves the line unstamped.
    return time.isEmpty() ? line : time + u' ' + line;
}

// The archiver's list lines ("<PdfDir>" "2024/B03" "|*.pdf" -x) are shown as the month folders
// they name: while the list is written the folder, while it is packed the folders' range.
QString BatchShell::shownText(const QString& progress) {
    static const QRegularExpression listLine(
        QStringLiteral("^\"[^\"]*\" \"([^\"]*)\" \"\\|\\*\\.pdf\" -x *(?:　(.*))?$"));
    const QRegularExpressionMatch m = listLine.match(progress);
    // Text that is not a list line is shown on one line, its breaks turned into spaces.
    if (!m.hasMatch()) return plain(progress).replace(u'\n', u' ');
    const QString folder = m.captured(1);
    const QString counts = m.captured(2);
    // No counts means the list is still being written: each folder is recorded once, consecutive
    // repeats skipped.
    if (counts.isEmpty()) {
        if (listed_.isEmpty() || listed_.back() != folder) listed_ << folder;
        return QStringLiteral("ＰＤＦ リスト %1").arg(folder);
    }
    // With 2024/B01 to 2024/B03 listed, the packing line shows 2024/B01 to 2024/B03 with the count
    // 3; with one folder or none listed, the matched folder alone is shown.
    const QString range = listed_.size() > 1 ? QStringLiteral("%1～%2 (%3 フォルダ)")
                                                   .arg(listed_.front(), listed_.back())
                                                   .arg(listed_.size())
                                             : folder;
    return QStringLiteral("ＰＤＦ 圧縮 %1　%2").arg(range, plain(counts));
}

void BatchShell::setStep(int number, int count, const QString& name) {
    // Held counts are flushed under the old prefix before it changes; clearing shownStep_ makes
    // the new step's first report show at once.
    flushHeld();
    stepPrefix_ = QStringLiteral("[%1/%2] ").arg(number).arg(count);
    listed_.clear();
    shownStep_.clear();
    const QString line = stepPrefix_ + plain(name);
    endProgressLine();
    if (config_.terminal) {
        // One column is left free, as in showProgress, and at least one is kept.
        const int columns = config_.columns ? config_.columns() : terminalColumns(config_.err);
        std::fputs((fitToWidth(line, std::max(columns - 1, 1)) + u'\n').toUtf8().constData(),
                   config_.err);
    } else {
        // Off a terminal nothing is rewritten, so each step line is timestamped instead.
        std::fputs((stamped(line) + u'\n').toUtf8().constData(), config_.err);
    }
    std::fflush(config_.err);
}

void BatchShell::showProgress() {
    held_ = false;
    // shownStep_ and lastShown_ are what setProgress and yield compare against.
    shownStep_ = progress_.section(QStringLiteral("　"), 0, 0);
    lastShown_ = now();
    const QString text = stepPrefix_ + shownText(progress_);
    if (!config_.terminal) {
        std::fputs((stamped(text) + u'\n').toUtf8().constData(), config_.err);
    } else {
        // Rewritten in place: back to the line's start, the text, the rest of the line cleared.
        // The last column stays free: a line that fills it wraps on some terminals.
        const int columns = config_.columns ? config_.columns() : terminalColumns(config_.err);
        // The escape erases from the cursor to the line's end, so a shorter report leaves nothing
        // of the previous one.
        std::fputs(("\r" + fitToWidth(text, std::max(columns - 1, 1)) + QStringLiteral("\x1b[K"))
                       .toUtf8()
                       .constData(),
                   config_.err);
        // The line stays open until endProgressLine ends it with a newline.
        progressOpen_ = true;
    }
    std::fflush(config_.err);
}

void BatchShell::endProgressLine() {
    // Held counts are shown before the line is closed, so the last report of a step reaches the
    // stream.
    flushHeld();
    if (!progressOpen_) return;
    std::fputc('\n', config_.err);
    std::fflush(config_.err);
    progressOpen_ = false;
}

void BatchShell::printSummary(std::FILE* out) {
    // Repeated calls print nothing, so the summary appears at most once.
    if (summaryPrinted_) return;
    summaryPrinted_ = true;
    const QString text = plain(message_).trimmed();
    if (!text.isEmpty()) std::fputs((text + u'\n').toUtf8().constData(), out);
    std::fflush(out);
}

void BatchShell::endNow(int code) {
    hooks_.runAll();
    endProgressLine();
    printSummary();
    // overrideCode_ replaces only the success code; a failure or refusal code passes through.
    if (code == kExitDone && overrideCode_ != 0) code = overrideCode_;
    // std::_Exit runs no atexit handlers or static destructors and need not flush streams, so
    // hooks, summary and flushing happen before it.
    std::fflush(nullptr);
    // endHook, when set, receives the final code just before the process ends.
    if (endHook) endHook(code);
    std::_Exit(code);
}

}  // namespace ui
