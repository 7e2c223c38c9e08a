#include "platform/ui/release_hooks.h"

#include <unistd.h>
#include <cstdio>

namespace ui {

void ReleaseHooks::runAll() noexcept {
    while (!hooks_.empty()) {
        auto hook = std::move(hooks_.back());
        hooks_.pop_back();
        try {
            hook();
        } catch (...) {
            // Ending must not be stopped by one thing that could not be released.
        }
    }
}

void endProcessNow(ReleaseHooks& hooks, int code) {
    hooks.runAll();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace ui
