/*
 * Implements ui::Shell on a QWidget. Progress and message texts live in two labels that the
 * subclass hands over through showLinesIn. Message boxes go to the test hook when one is set,
 * otherwise to showMessageBox over this window. BusyHold raises busy_, and closeEvent refuses to
 * close while busy_ is set. endNow runs the registered release hooks before ending.
 */
#include "platform/ui/shell_window.h"

#include "platform/ui/message_box.h"
#include "platform/ui/runtime.h"

#include <QCloseEvent>
#include <QLabel>

namespace ui {

ShellWindow::ShellWindow(QString exeName, Hooks hooks, QWidget* parent)
    : QWidget(parent), exeName_(std::move(exeName)), hooks_(std::move(hooks)) {}

ShellWindow::~ShellWindow() = default;

// Both pointers start null, so the text accessors below depend on the subclass calling this after
// building its controls.
void ShellWindow::showLinesIn(QLabel* progressLine, QLabel* messageArea) {
    progressLine_ = progressLine;
    messageArea_ = messageArea;
}

int ShellWindow::msgBox(const QString& text, int style, const QString& title) {
    if (hooks_.msgBox) return hooks_.msgBox(text, style, title);
    return showMessageBox(this, text, style, title);
}

void ShellWindow::setProgress(const QString& text) {
    progressLine_->setText(text);
}

QString ShellWindow::progress() const {
    return progressLine_->text();
}

QString ShellWindow::message() const {
    return messageArea_->text();
}

void ShellWindow::setMessage(const QString& text) {
    messageArea_->setText(text);
}

void ShellWindow::yield() {
    yieldToWindowSystem();
}

void ShellWindow::setPointer(Pointer pointer) {
    pointer_ = pointer;
    if (pointer == Pointer::Busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void ShellWindow::endNow(int code) {
    // Release hooks run before the test's endNow hook, so a test that throws out of its hook has
    // already seen them run.
    releaseHooks_.runAll();
    if (hooks_.endNow) hooks_.endNow(code);
    endProcessNow(releaseHooks_, code);
}

ShellWindow::BusyHold::BusyHold(ShellWindow& window) : window_(window) {
    window_.holdInputs(true);
    window_.setPointer(Pointer::Busy);
    // The destructor undoes the same three steps, so the hold ends with the caller's scope even
    // when that scope is left by an exception.
    window_.busy_ = true;
}

ShellWindow::BusyHold::~BusyHold() {
    window_.holdInputs(false);
    window_.setPointer(Pointer::Default);
    window_.busy_ = false;
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();  // the run goes on; what it has half done must not be cut short
        return;
    }
    closing();
    QWidget::closeEvent(event);
}

}  // namespace ui
