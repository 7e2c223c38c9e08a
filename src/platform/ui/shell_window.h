#pragma once
// A program's window as the ui::Shell of its long runs: the run writes the window's
// progress line and message area, asks its questions in message boxes over the window,
// yields to the window system between its steps, shows the busy pointer, and registers what
// must be released when the program ends at once. Each window builds its own controls and
// names the two labels; while a run works (holdWhileBusy) the window's inputs are held and
// it cannot be closed under the run.

#include "platform/ui/release_hooks.h"
#include "platform/ui/shell.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QLabel;

namespace ui {

class ShellWindow : public QWidget, public Shell {
    Q_OBJECT
  public:
    // What a test puts in place of the real thing; empty members: the real one.
    struct Hooks {
        // Message boxes; empty: real modal boxes over the window.
        std::function<int(const QString& text, int style, const QString& title)> msgBox;
        // Called with the exit status when the program must end at once, after the release
        // hooks ran; empty: the process ends. A test's version may throw to unwind; it must
        // not return.
        std::function<void(int)> endNow;
    };

    ~ShellWindow() override;

    // Whether a run holds the window (holdWhileBusy).
    [[nodiscard]] bool busy() const { return busy_; }

    // ui::Shell
    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override;
    QString progress() const override;
    QString message() const override;
    void setMessage(const QString& text) override;
    void yield() override;
    Pointer pointer() const override { return pointer_; }
    void setPointer(Pointer pointer) override;
    QString exeName() const override { return exeName_; }
    void onEnd(std::function<void()> release) override { releaseHooks_.add(std::move(release)); }
    [[noreturn]] void endNow(int code) override;

  protected:
    // `exeName`: the running program's name without extension (exeName()).
    ShellWindow(QString exeName, Hooks hooks, QWidget* parent);

    // The labels that show the progress line and the message area, once the window has
    // built its controls.
    void showLinesIn(QLabel* progressLine, QLabel* messageArea);

    // Holds the window from its making to the end of the caller's scope: the inputs are
    // inactive (holdInputs), the pointer is busy and a close is ignored. A run yields to the
    // window system between its steps: the window repaints, but nothing the operator does
    // may change the run, start another one or close the window under it.
    class BusyHold {
      public:
        explicit BusyHold(ShellWindow& window);
        ~BusyHold();
        BusyHold(const BusyHold&) = delete;
        BusyHold& operator=(const BusyHold&) = delete;

      private:
        ShellWindow& window_;
    };
    [[nodiscard]] BusyHold holdWhileBusy() { return BusyHold(*this); }

    // Makes the window's inputs inactive (true) or active again (false).
    virtual void holdInputs(bool hold) = 0;
    // Called when a close is let through, before the window closes.
    virtual void closing() {}

    void closeEvent(QCloseEvent* event) override;

  private:
    QString exeName_;
    Hooks hooks_;
    QLabel* progressLine_ = nullptr;
    QLabel* messageArea_ = nullptr;
    Pointer pointer_ = Pointer::Default;
    bool busy_ = false;
    ReleaseHooks releaseHooks_;
};

}  // namespace ui
