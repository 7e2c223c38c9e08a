#pragma once
// Runs one long call (checking or compacting a database) on a thread of its own while the
// calling thread keeps the window alive: it yields to the window system a few times a
// second until the call has returned, then returns the call's result (or rethrows what it
// threw). The call must not touch the window or the shell. `tick`, when given, runs on the
// calling thread before each yield (to show what the call reported meanwhile).

#include "platform/ui/shell.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace stage2 {

template <typename Call>
[[nodiscard]] std::invoke_result_t<Call> offThread(ui::Shell& shell, Call call,
                                                   const std::function<void()>& tick = {}) {
    using Result = std::invoke_result_t<Call>;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr thrown;

    std::thread worker([&] {
        std::optional<Result> r;
        std::exception_ptr e;
        try {
            r.emplace(call());
        } catch (...) {
            e = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        result = std::move(r);
        thrown = e;
        done = true;
        finished.notify_one();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
            if (done) break;
        }
        if (tick) tick();
        shell.yield();
    }
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*result);
}

}  // namespace stage2
