#pragma once
// What must be released even when a program ends at once (open databases: pending deletions
// made durable, lock files removed), kept the same way by every shell: the windows' and the
// window-less runs'.

#include <functional>
#include <vector>

namespace ui {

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

}  // namespace ui
