#pragma once
// The counts shown after the progress line's text while a copy is checked or compacted on
// a thread of its own: the worker reports (db::WorkCallback), the window thread shows.

#include "platform/db/database_files.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace stage2 {

class WorkLine {
  public:
    using Clock = std::chrono::steady_clock;

    // For the worker thread: keeps the latest report.
    [[nodiscard]] db::WorkCallback callback();

    // For the window thread: the counts to show after the progress line's text, at `now`:
    // bytes or tables done of all where the stage knows them, else the seconds the stage
    // has taken so far (in half seconds, so the line moves while it lasts). Empty before
    // the first report.
    [[nodiscard]] QString counts(Clock::time_point now = Clock::now());

  private:
    std::mutex mutex_;
    std::optional<db::WorkProgress> latest_;
    std::optional<db::WorkProgress::Stage> shownStage_;
    Clock::time_point stageSince_{};
};

// The counts for one report, `seconds` into its stage.
[[nodiscard]] QString workCounts(const db::WorkProgress& p, double seconds);

}  // namespace stage2
