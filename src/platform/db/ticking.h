#pragma once
// A step that blocks in one system call (syncing a big file) cannot report from inside;
// it runs on a thread of its own instead, while the calling thread keeps reporting.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace db::detail {

// Runs `work` on a thread of its own and calls `tick` on the calling thread every `every`
// until `work` has returned; returns its result. Without a tick, runs `work` here. `work`
// must not throw.
template <typename Work>
[[nodiscard]] std::invoke_result_t<Work> whileTicking(
    Work work, const std::function<void()>& tick,
    std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    if (!tick) return work();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::invoke_result_t<Work> result{};
    std::thread worker([&] {
        auto r = work();
        const std::lock_guard<std::mutex> lock(mutex);
        result = std::move(r);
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
    return result;
}

}  // namespace db::detail
