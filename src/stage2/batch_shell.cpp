/*
 * Implements the window-less stage2 shell. Boxes are written to err and answered by
 * unattendedAnswer. Progress either rewrites one terminal line or prints each new text as a line.
 * progressOpen_ tracks an open in-place line, which writeLine and endNow close first. runBatch
 * drives runSecondStage through this shell, prints the summary to out and returns exitCodeFor's
 * status.
 */
#include "stage2/batch_shell.h"

#include <cstdlib>

namespace stage2 {
namespace {

QString plain(const QString& text) {
    QString t = text;
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Exact comparisons: only these two button sets count as having Yes.
bool hasYes(int buttons) {
    return buttons == ui::kYesNoCancel || buttons == ui::kYesNo;
}
bool hasCancel(int buttons) {
    return buttons == ui::kOkCancel || buttons == ui::kYesNoCancel || buttons == ui::kRetryCancel ||
           buttons == ui::kCancelTryContinue;
}

}  // namespace

int unattendedAnswer(int style, bool yes) {
    // Only the low four bits choose the buttons. Example: kYesNo without yes has no Cancel, so it
    // gets kAnswerNo; kYesNoCancel with yes gets kAnswerYes.
    const int buttons = style & 0xF;
    if (buttons == ui::kOkOnly) return ui::kAnswerOk;
    if (yes) return hasYes(buttons) ? ui::kAnswerYes : ui::kAnswerOk;
    if (hasCancel(buttons)) return ui::kAnswerCancel;
    return hasYes(buttons) ? ui::kAnswerNo : ui::kAnswerOk;
}

BatchShell::BatchShell(bool yes, std::FILE* err, bool terminal)
    : yes_(yes), err_(err), terminal_(terminal) {}

QString BatchShell::exeName() const {
    return QStringLiteral("Tarnwick2");
}

void BatchShell::writeLine(const QString& text) {
    endProgressLine();
    std::fputs((plain(text) + u'\n').toLocal8Bit().constData(), err_);
    std::fflush(err_);
}

int BatchShell::msgBox(const QString& text, int style, const QString& title) {
    writeLine(title + QStringLiteral(": ") + text);
    const int answer = unattendedAnswer(style, yes_);
    // An OK-only box is informational, so no answer line follows it.
    if ((style & 0xF) == ui::kOkOnly) return answer;
    if (answer == ui::kAnswerYes)
        writeLine(QStringLiteral("  -> Yes (--yes)"));
    else
        writeLine(
            QStringLiteral("  -> refused: no question is asked without a window; "
                           "--yes answers Yes"));
    return answer;
}

void BatchShell::setProgress(const QString& text) {
    // A repeated text is skipped, so non-terminal output does not get duplicate lines.
    if (text == progress_) return;
    progress_ = text;
    if (!terminal_) {
        writeLine(text);
        return;
    }
    // Rewritten in place: back to the line's start, the text, the rest of the line cleared.
    std::fputs(("\r" + plain(text) + QStringLiteral("\x1b[K")).toLocal8Bit().constData(), err_);
    std::fflush(err_);
    // The next writeLine or endProgressLine must break this line before writing.
    progressOpen_ = true;
}

void BatchShell::endProgressLine() {
    if (!progressOpen_) return;
    std::fputc('\n', err_);
    std::fflush(err_);
    progressOpen_ = false;
}

void BatchShell::endNow(int code) {
    // Hooks run last-registered first. stdout is flushed by hand because std::_Exit skips the
    // stdio flushing that exit would do.
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) (*it)();
    endProgressLine();
    std::fflush(stdout);
    std::_Exit(code);
}

int runBatch(const Request& request, const settings::Settings& settings, bool yes, std::FILE* out,
             std::FILE* err, bool terminal, fsys::FileSystem& fs) {
    BatchShell shell(yes, err, terminal);
    const Report report = runSecondStage(request, {settings, shell, fs, {}});
    shell.endProgressLine();
    std::fputs((summaryLines(report).join(u'\n') + u'\n').toLocal8Bit().constData(), out);
    std::fflush(out);
    return exitCodeFor(report);
}

}  // namespace stage2
