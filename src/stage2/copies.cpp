/*
 * Readies the BKUP copies for the second stage. sourceInBkup checks whether a working database
 * lies in the BKUP folder. waitForRelease polls until the installation's pass lock is taken and no
 * copy is in use. datedRange and holdsYear tell whether a copy's dated rows meet a year.
 * waitForRelease hands one lock pointer to every lookOnce call, so the pass lock, once taken,
 * stays held through later looks. It reaches the caller only with a Free result; on any other
 * return the local pointer releases it.
 */
#include "stage2/copies.h"

#include "engine/pass_lock.h"
#include "engine/paths.h"
#include "stage2/texts.h"

#include <cerrno>
#include <filesystem>
#include <thread>

namespace stage2 {
namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compares what the two paths name on disk; an error, such as a missing file, counts as "not the
// same".
bool sameEntry(const std::string& a, const std::string& b) {
    std::error_code ec;
    return sfs::equivalent(a, b, ec) && !ec;
}

// Cuts at the last '/': "/a/b/c.mdb" gives "/a/b". A path at the root, or one with no slash at
// all, gives "/".
std::string folderOf(const std::string& path) {
    const auto cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

// One look at the installation: the pass lock (taken when free and not yet held, and kept
// across looks: a second hold of it in this process would be refused) and every copy.
// A lock that cannot be taken at all refuses at once: waiting would not mend it.
Release lookOnce(const engine::CopySet& copies, const engine::BackupLayout& layout,
                 std::unique_ptr<fsys::FileLock>& lock) {
    Release r;
    // Once taken on an earlier look the lock is kept, so it is not asked for a second time.
    if (!lock) {
        engine::PassLock taken = engine::takePassLock(layout, fsys::realFileSystem());
        if (taken.state == engine::PassLock::State::Held) {
            r.state = Release::State::AnotherPass;
            return r;
        }
        if (taken.state == engine::PassLock::State::Refused) {
            r.state = Release::State::NoPassLock;
            r.detail = taken.reason;
            return r;
        }
        // The lock is parked in the caller's pointer; r stays Free here and waitForRelease moves
        // the lock into it.
        lock = std::move(taken.held);
    }
    const engine::CopyUsage usage = copies.firstInUse();
    if (usage.free()) return r;
    r.state =
        usage.state == db::Usage::State::InUse ? Release::State::InUse : Release::State::CannotTell;
    r.baseName = usage.baseName;
    r.detail = usage.detail;
    return r;
}

// Truncates, so 2.9 s is shown as 2.
int seconds(Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Sleeps `d` in short slices, yielding between them so the window stays alive.
void pause(ui::Shell& shell, std::chrono::milliseconds d) {
    // Each slice is at most 50 ms and the last is cut to what is left, so the pause does not
    // overshoot `d`. A zero `d` returns without yielding.
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        shell.yield();
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
}

}  // namespace

std::optional<QString> sourceInBkup(const engine::CopySet& copies,
                                    const engine::BackupLayout& layout) {
    for (const engine::DatabaseCopy& c : copies) {
        const std::string source = c.source.toStdString();
        // Refused either when the source is the same entry as its copy or when the source's folder
        // is the BKUP folder itself.
        if (sameEntry(source, c.path) || sameEntry(folderOf(source), layout.bkupFolderPath()))
            return c.source;
    }
    return std::nullopt;
}

Release waitForRelease(const engine::CopySet& copies, const engine::BackupLayout& layout,
                       ui::Shell& shell, const WaitOptions& options) {
    const auto start = Clock::now();
    std::unique_ptr<fsys::FileLock> lock;
    for (;;) {
        Release r = lookOnce(copies, layout, lock);
        // Measured after the look, so with a bound of zero the first look already ends the wait.
        const auto waited = Clock::now() - start;
        if (r.state == Release::State::Free) {
            r.passLock = std::move(lock);
            return r;
        }
        // A lock that cannot be taken at all, an exhausted bound or a nonzero stop signal returns
        // the last state seen; the stop signal is checked only after a look.
        if (waited >= options.bound || r.state == Release::State::NoPassLock ||
            (options.stopSignal && options.stopSignal() != 0))
            return r;  // the lock goes with `lock`
        const QString what =
            r.state == Release::State::AnotherPass
                ? engine::Path_FileName(QString::fromStdString(layout.passLockPath()))
                : r.baseName;
        shell.setProgress(waitingProgress(what, seconds(waited), seconds(options.bound)));
        // Positive here because waited < bound. Sleeping the smaller of poll and left makes the
        // final look fall at about the bound.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(options.bound - waited);
        pause(shell, std::min(options.poll, left));
    }
}

DateRange datedRange(const std::vector<db::TableReport>& tables) {
    DateRange range;
    for (const db::TableReport& t : tables) {
        // Tables without a dated row carry an empty first, are skipped, and so cannot widen the
        // range.
        if (t.first.empty()) continue;
        const QString first = QString::fromStdString(t.first),
                      last = QString::fromStdString(t.last);
        if (range.first.isEmpty() || first < range.first) range.first = first;
        if (range.last.isEmpty() || last > range.last) range.last = last;
    }
    return range;
}

bool holdsYear(const DateRange& range, int year) {
    if (range.first.isEmpty()) return false;
    const QString y = QString::number(year);
    // Range overlap as text: for 20231215..20240110 and year 2024, "20231215" <= "20241231" and
    // "20240110" >= "20240101", so it holds the year. An empty range never does.
    return range.first <= y + QStringLiteral("1231") && range.last >= y + QStringLiteral("0101");
}

}  // namespace stage2
