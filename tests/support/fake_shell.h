#pragma once
// A Shell for tests: message boxes are answered from a script and recorded, the
// labels are plain strings, and ending the program throws ProgramEnded (after the
// release hooks ran) so that a test can assert that the program would have ended.

#include "platform/ui/shell.h"
#include "qt_print.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

namespace testing_support {

struct ShownBox {
    QString text;
    int style = 0;
    QString title;
    int answer = 0;
};

// Thrown by FakeShell::endNow(). Deliberately not derived from std::exception so that
// no catch (const std::exception&) in the code under test swallows it.
struct ProgramEnded {};

class FakeShell : public ui::Shell {
  public:
    // Answers given to the next message boxes, in order. When the script is empty a box
    // is answered with its default button (OK for an OK box).
    void answer(int a) { answers_.push_back(a); }
    void answers(std::initializer_list<int> list) { answers_.insert(answers_.end(), list); }

    // Called for every box before it is answered (e.g. to change the world while a box
    // "is open"). May be empty.
    std::function<void(const ShownBox&)> onBox;
    // Called on every yield. May be empty.
    std::function<void()> onYield;

    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override {
        progress_ = text;
        progressHistory.push_back(text);
    }
    QString progress() const override { return progress_; }
    QString message() const override { return message_; }
    void setMessage(const QString& text) override { message_ = text; }
    void yield() override {
        ++yields;
        if (onYield) onYield();
    }
    ui::Pointer pointer() const override { return pointer_; }
    void setPointer(ui::Pointer p) override {
        pointer_ = p;
        pointerHistory.push_back(p);
    }
    QString exeName() const override { return QStringLiteral("Tarnwick"); }
    void onEnd(std::function<void()> release) override { hooks_.push_back(std::move(release)); }
    [[noreturn]] void endNow(int code) override;

    std::vector<ShownBox> boxes;
    QStringList progressHistory;
    std::vector<ui::Pointer> pointerHistory;
    int yields = 0;
    bool ended = false;
    int endCode = -1;  // the exit status the program ended with

  private:
    static int defaultAnswer(int style);

    std::deque<int> answers_;
    QString progress_;
    QString message_;
    ui::Pointer pointer_ = ui::Pointer::Default;
    std::vector<std::function<void()>> hooks_;
};

}  // namespace testing_support
