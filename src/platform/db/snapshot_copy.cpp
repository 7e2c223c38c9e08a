// The year copy's steps on disk: the checks that come before anything is deleted, the
// temporary file, and putting the copy in place of an earlier one.
//
// A plain file copy of a SQLite file is wrong while a writer has begun rewriting pages
// (the copy mixes old and new pages) and misses committed rows that still sit in a WAL
// file; the copy is therefore made through SQLite, in one read transaction of the source
// (copy_build.cpp). The source is only ever opened read-only: nothing appears beside it.
//
// Replacing an earlier copy: another program (one that uses plain SQLite and no lock
// file) may be inside a transaction on it; replacing it then would corrupt what that
// program writes and could leave its journal beside the new copy, where SQLite would play
// it back into the new copy. So the earlier copy is taken exclusively first (refused:
// in use), and its journal, WAL and shared-memory files go before the new copy takes the
// name.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/db/copy_build.h"
#include "platform/db/file_checks.h"
#include "platform/db/lock_file.h"
#include "platform/db/ticking.h"
#include "platform/fs/file_system.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using detail::FileKind;

CopyResult outcome(CopyOutcome o, std::string message) {
    CopyResult r;
    r.outcome = o;
    r.message = std::move(message);
    return r;
}

CopyResult fromStatus(const fsys::Status& s, const std::string& what) {
    return outcome(detail::copyOutcomeFor(s.code()), what + ": " + s.message());
}

std::string folderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// Step 1: refuses what must not be copied, before anything is deleted.
CopyResult checkSource(const std::string& source, const std::string& target,
                       detail::FileFacts& facts) {
    facts = detail::inspect(source);
    switch (facts.kind) {
        case FileKind::Database:
            break;
        case FileKind::Missing:
            return outcome(CopyOutcome::SourceMissing, facts.message);
        case FileKind::NotRegular:
            return outcome(CopyOutcome::SourceNotRegular, facts.message);
        case FileKind::NotDatabase:
            return outcome(CopyOutcome::SourceNotDatabase, facts.message);
        case FileKind::IsAccess:
            return outcome(CopyOutcome::SourceIsAccess, facts.message);
        case FileKind::Unreadable:
            return outcome(detail::copyOutcomeFor(facts.err), facts.message);
    }
    const std::string folder = folderOf(target);
    struct stat t {};
    if (::stat(folder.c_str(), &t) != 0 || !S_ISDIR(t.st_mode))
        return outcome(detail::copyOutcomeFor(errno == 0 ? ENOTDIR : errno),
                       detail::sysMessage("the copy's folder is not there", folder,
                                          errno == 0 ? ENOTDIR : errno));
    struct stat existing {};
    const bool same = ::stat(target.c_str(), &existing) == 0 && existing.st_dev == facts.device &&
                      existing.st_ino == facts.inode;
    // The real file's folder counts too: a link in the data folder may point into it.
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    if (same || sameFolder(folderOf(source), folder) ||
        (!ec && sameFolder(real.parent_path().string(), folder)))
        return outcome(CopyOutcome::SourceInTargetFolder,
                       "the database '" + source + "' lies in the copy's folder '" + folder +
                           "' (or is the copy itself); it is not copied onto itself");
    return {CopyOutcome::Done, {}, 0, {}};
}

CopyResult checkTarget(const std::string& target) {
    const Usage u = databaseInUse(target);
    if (u.state == Usage::State::InUse) return outcome(CopyOutcome::TargetInUse, u.message);
    if (u.state == Usage::State::CannotTell) return outcome(CopyOutcome::TargetUnknown, u.message);
    return {CopyOutcome::Done, {}, 0, {}};
}

// Step 3: the earlier copy, its journals and its stale lock file go; the copy takes the name.
CopyResult putInPlace(fsys::FileSystem& fsys, const std::string& temp, const std::string& target) {
    detail::ExclusiveHold hold;
    std::string why;
    switch (hold.take(target, why)) {
        case detail::ExclusiveHold::Result::Refused:
            return outcome(CopyOutcome::TargetInUse, why);
        case detail::ExclusiveHold::Result::Unknown:
            return outcome(CopyOutcome::TargetUnknown, why);
        case detail::ExclusiveHold::Result::Held:
        case detail::ExclusiveHold::Result::Absent:
            break;
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = target + suffix;
        const fsys::Info info = fsys.info(side);
        if (info.kind == fsys::Kind::Missing && info.err == 0) continue;
        const fsys::Status s = fsys.remove(side);
        if (!s.ok()) return fromStatus(s, "cannot remove the earlier copy's journal");
    }
    const std::string ldb = detail::lockFilePathFor(target);
    std::string reason;
    switch (lockFileState(ldb, &reason)) {
        case LockFileState::Live:
            return outcome(CopyOutcome::TargetInUse,
                           "'" + target + "' is in use (its lock file '" + ldb + "' is held)");
        case LockFileState::Unreadable:
            return outcome(CopyOutcome::TargetUnknown, reason);
        case LockFileState::Stale: {
            const fsys::Status s = fsys.remove(ldb);
            if (!s.ok()) return fromStatus(s, "cannot remove the earlier copy's lock file");
            break;
        }
        case LockFileState::Absent:
            break;
    }
    const fsys::Status s = fsys.rename(temp, target);
    if (!s.ok()) return fromStatus(s, "cannot put the copy in place");
    return {CopyOutcome::Done, {}, 0, {}};
}

CopyResult fromBuild(const detail::BuildResult& b) {
    switch (b.kind) {
        case detail::BuildResult::Done:
            return {CopyOutcome::Done, {}, b.rowsLeftOut, b.tables};
        case detail::BuildResult::SourceBusy: {
            CopyResult r = outcome(CopyOutcome::SourceInUse, b.message);
            r.waitedSeconds = b.waitedSeconds;
            return r;
        }
        case detail::BuildResult::SourceHotJournal:
            return outcome(CopyOutcome::SourceHotJournal, b.message);
        case detail::BuildResult::SourceNotDatabase:
            return outcome(CopyOutcome::SourceNotDatabase, b.message);
        case detail::BuildResult::Failed:
            break;
    }
    if ((b.sqliteCode & 0xff) == SQLITE_FULL) return outcome(CopyOutcome::NoSpace, b.message);
    if (b.systemError != 0) return outcome(detail::copyOutcomeFor(b.systemError), b.message);
    const int primary = b.sqliteCode & 0xff;
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_CANTOPEN)
        return outcome(CopyOutcome::NoPermission, b.message);
    return outcome(CopyOutcome::IoError, b.message);
}

// A rollback-journal source's writers wait for as long as a reader holds its shared lock.
// So the lock is held only while the file's bytes are read into a private file beside the
// copy (as long as a plain cp of the file takes); the copy is then made from that file.
// Under the shared lock no writer can change the file (its changes wait in its own memory
// and journal until it gets the exclusive lock), so the bytes are one committed state.
// A WAL source's writers never wait for readers: it is read directly.
using SourceDb = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Takes the source's shared lock (a read transaction) into `db`, waiting for a commit in
// progress until `busyWaitMs` after `started`.
CopyResult holdSource(const std::string& source, int busyWaitMs,
                      std::chrono::steady_clock::time_point started, SourceDb& db) {
    using Clock = std::chrono::steady_clock;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(source.c_str(), &raw,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    db.reset(raw);
    const auto exec = [&](const char* sql) {
        return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    };
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db.get(), 50);
        for (;;) {
            rc = exec("BEGIN; SELECT count(*) FROM sqlite_schema");
            if (rc == SQLITE_OK) break;
            exec("ROLLBACK");
            const int primary = rc & 0xff;
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
                Clock::now() - started >= std::chrono::milliseconds(busyWaitMs))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (rc == SQLITE_OK) return {CopyOutcome::Done, {}, 0, {}};
    const std::string words = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: {
            const double waited = std::chrono::duration<double>(Clock::now() - started).count();
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", waited);
            CopyResult r =
                outcome(CopyOutcome::SourceInUse, "another program is writing the database '" +
                                                      source + "': waited " + text + " s");
            r.waitedSeconds = waited;
            return r;
        }
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return outcome(CopyOutcome::SourceNotDatabase,
                           "'" + source + "' is not a sound database (" + words + ")");
        default:
            break;
    }
    if (rc == SQLITE_READONLY_ROLLBACK)
        return outcome(CopyOutcome::SourceHotJournal,
                       "the database '" + source + "' has a hot journal '" + source +
                           "-journal': a program ended in the middle of writing it; the "
                           "product must open it once to roll that back");
    return outcome(CopyOutcome::IoError, "cannot read the database '" + source + "': " + words);
}

// Copies the held source's bytes into a new private file in `folder` (its name in `snap`).
CopyResult copyBytes(const std::string& source, const detail::FileFacts& facts,
                     fsys::FileSystem& fsys, const std::string& folder, std::string& snap) {
    std::unique_ptr<fsys::WritableFile> file;
    const std::string prefix = "." + fs::path(source).filename().string() + ".snapshot-";
    detail::removeLeftovers(fsys, folder, prefix);
    if (fsys::Status s = detail::createTemp(fsys, folder, prefix, snap, file, facts.mode);
        !s.ok()) {
        snap.clear();
        return fromStatus(s, "cannot create the snapshot of the database");
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return outcome(detail::copyOutcomeFor(errno),
                       detail::sysMessage("cannot read the database", source, errno));
    // In the kernel (copy_file_range), as cp does it: the lock is held no longer than that.
    const int out = ::open(snap.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    int err = out < 0 ? errno : 0;
    const char* failed = "cannot write the snapshot of the database";
    std::string buffer;
    for (off_t in = 0, at = 0; err == 0;) {
        ssize_t n = ::copy_file_range(fd, &in, out, &at, std::size_t{1} << 30, 0);
        if (n < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            // A file system that cannot: through memory.
            if (buffer.empty()) buffer.resize(std::size_t{4} << 20);
            n = ::pread(fd, buffer.data(), buffer.size(), in);
            if (n < 0) failed = "cannot read the database";
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::pwrite(out, buffer.data() + done, size_t(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
            if (n > 0) in += n, at += n;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n == 0) break;
    }
    ::close(fd);
    if (out >= 0) ::close(out);
    if (err != 0)
        return outcome(detail::copyOutcomeFor(err), detail::sysMessage(failed, source, err));
    // Private and removed after the copy: never synced.
    if (fsys::Status s = file->close(); !s.ok())
        return fromStatus(s, "cannot write the snapshot of the database");
    return {CopyOutcome::Done, {}, 0, {}};
}

// The bytes of one source under its shared lock, held only for that.
CopyResult takeBytes(const std::string& source, const detail::FileFacts& facts,
                     fsys::FileSystem& fsys, const std::string& folder, int busyWaitMs,
                     std::string& snap) {
    SourceDb db(nullptr, &sqlite3_close_v2);
    CopyResult r = holdSource(source, busyWaitMs, std::chrono::steady_clock::now(), db);
    if (r.ok()) r = copyBytes(source, facts, fsys, folder, snap);
    return r;  // the lock goes with the connection: the writers may go on
}

}  // namespace

CopyResult snapshotCopy(const std::string& source, const std::string& target,
                        const CopyOptions& options) {
    fsys::FileSystem& fsys = options.fs ? *options.fs : fsys::realFileSystem();
    detail::FileFacts facts;
    if (CopyResult r = checkSource(source, target, facts); !r.ok()) return r;
    if (CopyResult r = checkTarget(target); !r.ok()) return r;

    const std::string folder = folderOf(target);
    const std::string prefix = "." + fs::path(target).filename().string() + ".copy-";
    detail::removeLeftovers(fsys, folder, prefix);
    std::string temp;
    std::unique_ptr<fsys::WritableFile> file;
    // The copy is no more readable than its source (receipts may be private).
    if (fsys::Status s = detail::createTemp(fsys, folder, prefix, temp, file, facts.mode); !s.ok())
        return fromStatus(s, "cannot create the copy");

    // The last progress reported is reported again, as Syncing, while the file is synced.
    CopyOptions build = options;
    CopyProgress last;
    if (options.progress)
        build.progress = [&](const CopyProgress& p) {
            last = p;
            options.progress(p);
        };
    std::string snap;
    CopyResult result{CopyOutcome::Done, {}, 0, {}};
    const std::string taken = options.snapshots ? options.snapshots->fileOf(source) : "";
    if (taken.empty() && !facts.wal)
        result = takeBytes(source, facts, fsys, folder, options.busyWaitMs, snap);
    if (result.ok())
        result = fromBuild(detail::buildCopy(!taken.empty() ? taken
                                             : snap.empty() ? source
                                                            : snap,
                                             temp, facts.encoding, build, source));
    if (!snap.empty()) (void)fsys.remove(snap);
    // SQLite has closed the file: our handle syncs it as a whole. A big file takes a while
    // to reach the disk; the caller hears from us meanwhile.
    if (result.ok()) {
        std::function<void()> tick;
        if (options.progress) {
            last.stage = CopyStage::Syncing;
            tick = [&] { options.progress(last); };
            tick();
        }
        if (fsys::Status s = whileTicking([&] { return file->sync(); }, tick); !s.ok())
            result = fromStatus(s, "cannot write the copy");
    }
    if (fsys::Status s = file->close(); !s.ok() && result.ok())
        result = fromStatus(s, "cannot write the copy");
    if (result.ok())
        if (fsys::Status s = detail::finishMode(fsys, temp, facts.mode); !s.ok())
            result = fromStatus(s, "cannot set the copy's permissions");
    if (result.ok()) {
        CopyResult placed = putInPlace(fsys, temp, target);
        placed.rowsLeftOut = result.rowsLeftOut;
        placed.tables = std::move(result.tables);
        result = std::move(placed);
    }
    if (!result.ok()) {
        (void)fsys.remove(temp);  // best effort; a leftover is removed by the next copy
        return result;
    }
    if (fsys::Status s = fsys.syncDir(folder); !s.ok())
        return fromStatus(s,
                          "the copy '" + target + "' is in place, but its folder was not synced");
    return result;
}

SourceSnapshots::~SourceSnapshots() {
    for (const auto& [source, file] : files_) (void)fs_->remove(file);
}

CopyResult SourceSnapshots::take(const std::vector<std::string>& sources, const std::string& folder,
                                 int busyWaitMs, fsys::FileSystem* fs) {
    fs_ = fs ? fs : &fsys::realFileSystem();
    const auto started = std::chrono::steady_clock::now();
    std::vector<SourceDb> held;
    std::vector<std::pair<std::string, detail::FileFacts>> taken;
    for (const std::string& source : sources) {
        const detail::FileFacts facts = detail::inspect(source);
        if (facts.kind != detail::FileKind::Database || facts.wal) continue;
        SourceDb db(nullptr, &sqlite3_close_v2);
        if (CopyResult r = holdSource(source, busyWaitMs, started, db); !r.ok()) return r;
        held.push_back(std::move(db));
        taken.emplace_back(source, facts);
    }
    // Each lock goes as soon as its file's bytes are read: held without a break from the
    // moment all were held, each file still shows that moment, and the first file's
    // writers wait no longer than for reading that file.
    for (size_t i = 0; i < taken.size(); ++i) {
        const auto& [source, facts] = taken[i];
        std::string snap;
        CopyResult r = copyBytes(source, facts, *fs_, folder, snap);
        held[i].reset();
        if (!snap.empty()) files_.emplace_back(source, snap);
        if (!r.ok()) return r;
    }
    return {CopyOutcome::Done, {}, 0, {}};
}

std::string SourceSnapshots::fileOf(const std::string& source) const {
    for (const auto& [s, file] : files_)
        if (s == source) return file;
    return {};
}

}  // namespace db
