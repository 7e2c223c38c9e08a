#pragma once
// The program-wide user-interface services: yielding to the window system, ending the
// program at once, and the application's look (one Japanese font, Windows-like dialogs).

#include <QString>

#include <functional>
#include <vector>

class QApplication;

namespace ui {

// Processes the pending window messages (repaint and input) and returns.
void yieldToWindowSystem();

// What must be released even when the program ends at once.
class ReleaseHooks {
  public:
    void add(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    // Runs every hook once, newest first; a failing hook does not stop the others.
    void runAll() noexcept;

  private:
    std::vector<std::function<void()>> hooks_;
};

// Runs the hooks, flushes the standard streams and stops the process with `code`.
// Nothing else of the program runs: no unloading, no static destructors, no event loop.
[[noreturn]] void endProcessNow(ReleaseHooks& hooks, int code = 0);

// Sets the application font explicitly (a Japanese Gothic family with fallbacks, so that
// one font renders every text whatever LANG is) and a style that lays out dialog buttons
// in Windows order without icons, whatever the desktop.
void applyLook(QApplication& app);

// The families of the application font, in order of preference.
QStringList fontFamilies();

}  // namespace ui
