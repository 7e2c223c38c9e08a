#pragma once
// The screen's side of everything the lower layers need from the user interface:
// message boxes, the progress line and message area of the screen, yielding to the
// window system, the mouse pointer, and ending the program at once.
//
// The engine, the data access layer and the table modules talk only to this
// interface, so they run under tests without a window (tests use a scripted fake)
// and never include a Qt Widgets header.

#include <QString>

#include <cstdlib>
#include <functional>
#include <utility>

namespace ui {

// Message-box style values, as the original's operating system numbers them.
// A style is the sum of one button set, at most one icon and at most one default button.
enum MsgStyle : int {
    kOkOnly = 0,
    kOkCancel = 1,
    kAbortRetryIgnore = 2,
    kYesNoCancel = 3,
    kYesNo = 4,
    kRetryCancel = 5,
    kCancelTryContinue = 6,
    kCritical = 16,
    kQuestion = 32,
    kExclamation = 48,
    kInformation = 64,
    kDefaultButton2 = 256,
    kDefaultButton3 = 512,
};

// Answers of a message box, numbered as the original's operating system numbers them.
enum MsgAnswer : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7,
    kAnswerTryAgain = 10,
    kAnswerContinue = 11,
};

enum class Pointer { Default, Busy };

// How the program ended, as its exit status.
enum ExitCode : int {
    kExitDone = 0,     // a normal end, or the hand-off to the second stage
    kExitFailed = 1,   // the last pass failed: something it was asked to do was not done
    kExitRefused = 2,  // the last pass was refused (a copy in use, another pass running, ...)
    kExitFatal = 3,    // the fatal stop after a database error, or an index error
};

// The program's own title: the caption of message boxes that name no other.
inline QString programTitle() {
    return QStringLiteral("Tarnwick");
}

class Shell {
  public:
    virtual ~Shell() = default;

    // Shows a modal message box and returns the answer (MsgAnswer). `style` is a
    // MsgStyle sum; `title` is the caption (callers pass programTitle() where the
    // box has no title of its own). Line breaks in `text` are "\r\n".
    virtual int msgBox(const QString& text, int style, const QString& title) = 0;

    // The progress line of the screen (overwritten by each step).
    virtual void setProgress(const QString& text) = 0;
    virtual QString progress() const = 0;

    // The message area of the screen (long steps append to it).
    virtual QString message() const = 0;
    virtual void setMessage(const QString& text) = 0;
    void appendMessage(const QString& text) { setMessage(message() + text); }

    // A pass's overall step: `number` of `count`, named for people. The screen shows its
    // steps' own texts and ignores this; the window-less run puts it before its progress.
    virtual void setStep(int /*number*/, int /*count*/, const QString& /*name*/) {}

    // Lets the window system process pending messages (repaint, input).
    virtual void yield() = 0;

    // The screen's mouse pointer.
    virtual Pointer pointer() const = 0;
    virtual void setPointer(Pointer pointer) = 0;

    // The running program's executable name without extension ("Tarnwick"); some
    // message-box titles are built from it.
    virtual QString exeName() const = 0;

    // Registers something that must be released even when the program ends at once
    // (open databases: pending deletions made durable, lock files removed). Hooks run
    // in reverse order of registration.
    virtual void onEnd(std::function<void()> release) = 0;

    // Ends the program at once with exit status `code`: runs the release hooks, then stops
    // the process. Nothing else of the program runs afterwards: no unloading, no other
    // cleanup.
    [[noreturn]] virtual void endNow(int code) = 0;
};

// A shell that passes every call on to `inner`: the base of a shell that changes a few
// calls of another (stopping at a signal, keeping a box quiet) and overrides only those.
class ForwardingShell : public Shell {
  public:
    explicit ForwardingShell(Shell& inner) : inner_(inner) {}

    int msgBox(const QString& text, int style, const QString& title) override {
        return inner_.msgBox(text, style, title);
    }
    void setProgress(const QString& text) override { inner_.setProgress(text); }
    QString progress() const override { return inner_.progress(); }
    QString message() const override { return inner_.message(); }
    void setMessage(const QString& text) override { inner_.setMessage(text); }
    void setStep(int number, int count, const QString& name) override {
        inner_.setStep(number, count, name);
    }
    void yield() override { inner_.yield(); }
    Pointer pointer() const override { return inner_.pointer(); }
    void setPointer(Pointer p) override { inner_.setPointer(p); }
    QString exeName() const override { return inner_.exeName(); }
    void onEnd(std::function<void()> release) override { inner_.onEnd(std::move(release)); }
    [[noreturn]] void endNow(int code) override {
        inner_.endNow(code);
        std::abort();  // endNow does not return; never run
    }

  protected:
    Shell& inner_;
};

}  // namespace ui
