#pragma once
// A step that blocks in one call (syncing a big file, checking or compacting a database)
// cannot report from inside; it runs on a thread of its own instead, while the calling
// thread keeps reporting (and, above, keeps a window alive).

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace db {

// Runs `work` on a thread of its own and calls `tick` on the calling thread every `every`
// until `work` has returned; returns its result, or rethrows what it threw. Without a tick,
// runs `work` here. `work` must not touch what `tick` touches.
template <typename Work>
[[nodiscard]] std::invoke_result_t<Work> whileTicking(
    Work work, const std::function<void()>& tick,
    std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    if (!tick) return work();
    using Result = std::invoke_result_t<Work>;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr thrown;
    std::thread worker([&] {
        std::optional<Result> r;
        std::exception_ptr e;
        try {
            r.emplace(work());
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
            if (finished.wait_for(lock, every, [&] { return done; })) break;
        }
        tick();
    }
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*result);
}

}  // namespace db
