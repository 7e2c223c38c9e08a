// Running a blocking call on a thread of its own while the caller keeps reporting.

#include "platform/db/ticking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WhileTicking, TicksOnTheCallingThreadUntilTheWorkReturnsAndPassesItsResultOrWhatItThrew) {
    const auto caller = std::this_thread::get_id();
    // The worker polls release while the tick callback, which runs on the caller, sets it, so the
    // flag is shared across threads and must be atomic.
    std::atomic<bool> release{false};
    int ticks = 0;
    std::thread::id worker;
    const std::string result = db::whileTicking(
        [&] {
            worker = std::this_thread::get_id();
            while (!release) std::this_thread::sleep_for(1ms);
            return std::string("done");
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // The third tick lets the work return, so whileTicking cannot hand back "done" before
            // at least three ticks have run on the caller.
            if (++ticks == 3) release = true;
        },
        5ms);
    EXPECT_EQ(result, "done");
    EXPECT_GE(ticks, 3);
    EXPECT_NE(worker, caller);

    // What the work throws on its own thread must come out of whileTicking on the caller.
    EXPECT_THROW(
        (void)db::whileTicking([]() -> int { throw std::runtime_error("disk gone"); }, [] {}, 1ms),
        std::runtime_error);

    // Nobody to report to: the work runs here.
    std::thread::id ranOn;
    // An empty tick function means nothing to report to, so the work runs on the calling thread.
    EXPECT_EQ(db::whileTicking(
                  [&] {
                      ranOn = std::this_thread::get_id();
                      return 7;
                  },
                  {}),
              7);
    EXPECT_EQ(ranOn, caller);
}

}  // namespace
