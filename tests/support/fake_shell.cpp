/*
 * Scripted shell for tests. msgBox records every box and answers it from the queued script, else
 * with the default button of its style. endNow runs the release hooks in reverse order of
 * registration, then throws ProgramEnded.
 */
#include "fake_shell.h"

#include <gtest/gtest.h>

namespace testing_support {

int FakeShell::defaultAnswer(int style) {
    const int buttons = style & 0xF;
    // The low four bits pick the button set and the default flag picks an index, clamped to the
    // set's size. Buttons 3 with kDefaultButton2 give kAnswerNo; buttons 4 with kDefaultButton3
    // give index 2, clamped to 1, also kAnswerNo; buttons 7 to 15 give OK.
    const int defIndex = (style & ui::kDefaultButton3) ? 2 : (style & ui::kDefaultButton2) ? 1 : 0;
    static const std::vector<std::vector<int>> sets = {
        {ui::kAnswerOk},
        {ui::kAnswerOk, ui::kAnswerCancel},
        {ui::kAnswerAbort, ui::kAnswerRetry, ui::kAnswerIgnore},
        {ui::kAnswerYes, ui::kAnswerNo, ui::kAnswerCancel},
        {ui::kAnswerYes, ui::kAnswerNo},
        {ui::kAnswerRetry, ui::kAnswerCancel},
        {ui::kAnswerCancel, ui::kAnswerTryAgain, ui::kAnswerContinue},
    };
    if (buttons >= static_cast<int>(sets.size())) return ui::kAnswerOk;
    const auto& set = sets[buttons];
    return set[std::min<size_t>(defIndex, set.size() - 1)];
}

int FakeShell::msgBox(const QString& text, int style, const QString& title) {
    ShownBox box{text, style, title, 0};
    // onBox sees the box before its answer is chosen, so answer is still 0 there.
    if (onBox) onBox(box);
    if (!answers_.empty()) {
        box.answer = answers_.front();
        answers_.pop_front();
    } else {
        box.answer = defaultAnswer(style);
        // A step that fails for good and is retried by the default answer would loop for
        // ever: the test fails instead of hanging.
        if (boxes.size() > 200 && boxes.back().text == text &&
            boxes[boxes.size() - 100].text == text) {
            ADD_FAILURE() << "the same message box over and over: " << text.toStdString();
            throw ProgramEnded{};
        }
    }
    boxes.push_back(box);
    return box.answer;
}

void FakeShell::endNow(int code) {
    endCode = code;
    ended = true;
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) (*it)();
    // Clearing makes each hook run only once.
    hooks_.clear();
    throw ProgramEnded{};
}

}  // namespace testing_support
