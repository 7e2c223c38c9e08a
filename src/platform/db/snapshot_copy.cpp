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
#include <filesystem>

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
    CopyResult result = fromBuild(detail::buildCopy(source, temp, facts.encoding, build));
    // SQLite has closed the file: our handle syncs it as a whole. A big file takes a while
    // to reach the disk; the caller hears from us meanwhile.
    if (result.ok()) {
        std::function<void()> tick;
        if (options.progress) {
            last.stage = CopyStage::Syncing;
            tick = [&] { options.progress(last); };
            tick();
        }
        if (fsys::Status s = detail::whileTicking([&] { return file->sync(); }, tick); !s.ok())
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

}  // namespace db
