/*
 * Passes check and compaction progress from a worker thread to the window thread. The callback
 * stores each report under the mutex; counts() copies the latest one out under the same mutex and
 * formats it after releasing it. Each stage is timed from the first counts() call that sees it.
 */
#include "stage2/work_line.h"

#include "engine/messages.h"

#include <cmath>

namespace stage2 {

db::WorkCallback WorkLine::callback() {
    return [this](const db::WorkProgress& p) {
        const std::lock_guard<std::mutex> lock(mutex_);
        latest_ = p;
    };
}

QString WorkLine::counts(Clock::time_point now) {
    std::optional<db::WorkProgress> p;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        p = latest_;
    }
    if (!p) return {};
    if (shownStage_ != p->stage) {
        shownStage_ = p->stage;
        stageSince_ = now;
    }
    return workCounts(*p, std::chrono::duration<double>(now - stageSince_).count());
}

QString workCounts(const db::WorkProgress& p, double seconds) {
    using Stage = db::WorkProgress::Stage;
    // Rounds down to half seconds: 3.7 s gives floor(7.4)/2 = 3.5, shown as 3.5 秒.
    const QString taken = QStringLiteral("%1 秒").arg(std::floor(seconds * 2) / 2, 0, 'f', 1);
    switch (p.stage) {
        case Stage::Writing:
            return QStringLiteral("書き出し ") + engine::byteCounts(p.done, p.total);
        case Stage::Counting:
            return QStringLiteral("件数 %1/%2 テーブル").arg(p.done).arg(p.total);
        case Stage::Checking:
            return QStringLiteral("整合性チェック ") + taken;
        case Stage::Syncing:
            return QStringLiteral("ディスクへ書き込み ") + taken;
    }
    return {};
}

}  // namespace stage2
