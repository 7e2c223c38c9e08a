#pragma once
// Runs one long call (checking or compacting a database) on a thread of its own while the
// calling thread keeps the window alive: it yields to the window system a few times a
// second until the call has returned, then returns the call's result (or rethrows what it
// threw). The call must not touch the window or the shell. `tick`, when given, runs on the
// calling thread before each yield (to show what the call reported meanwhile).

#include "platform/db/ticking.h"
#include "platform/ui/shell.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace stage2 {

template <typename Call>
[[nodiscard]] std::invoke_result_t<Call> offThread(ui::Shell& shell, Call call,
                                                   const std::function<void()>& tick = {}) {
    return db::whileTicking(std::move(call), [&] {
        if (tick) tick();
        shell.yield();
    });
}

}  // namespace stage2
