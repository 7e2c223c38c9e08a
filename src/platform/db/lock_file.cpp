#include "platform/db/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/db/dao_engine.h"
#include "platform/db/file_checks.h"

namespace db {
namespace detail {
namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<LockFile>>& registry() {
    static auto* map = new std::map<std::string, std::weak_ptr<LockFile>>();
    return *map;
}

bool setLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, also beyond its end
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens and share-locks the lock file. A remover holds the exclusive lock only for the
// moment between its check and its unlink, so a refused lock is retried briefly; a
// description whose file was unlinked meanwhile is dropped and the path opened again.
int openLocked(const std::string& path, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        // Never through a symbolic link, never a FIFO or device: only a file of our own.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return -1;
        }
        struct stat kind {};
        if (::fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            ::close(fd);
            error = path + ": not a regular file";
            return -1;
        }
        if (setLock(fd, F_RDLCK)) {
            struct stat opened {
            }, named{};
            if (fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
                return fd;
        } else if (errno != EAGAIN && errno != EACCES) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) {
            error = "the lock file is held exclusively by another program";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::shared_ptr<LockFile> LockFile::acquire(const std::string& path, std::string& error) {
    std::lock_guard guard(registryMutex);
    auto& map = registry();
    if (auto it = map.find(path); it != map.end()) {
        if (auto existing = it->second.lock()) return existing;
        map.erase(it);
    }
    const int fd = openLocked(path, error);
    if (fd < 0) return nullptr;
    std::shared_ptr<LockFile> handle(new LockFile(path, fd));
    map[path] = handle;
    return handle;
}

LockFile::~LockFile() {
    std::lock_guard guard(registryMutex);
    // Only when no other process holds the file does the exclusive lock succeed; then
    // nobody else uses the database and the file goes.
    if (setLock(fd_, F_WRLCK)) ::unlink(path_.c_str());
    ::close(fd_);
    auto& map = registry();
    if (auto it = map.find(path_); it != map.end() && it->second.expired()) map.erase(it);
}

std::string lockFilePathFor(const std::string& databasePath) {
    std::filesystem::path p(databasePath);
    p.replace_extension(".ldb");
    return p.string();
}

}  // namespace detail

LockFileState lockFileState(const std::string& ldbPath, std::string* reason) {
    // Without blocking (a FIFO would wait for a writer) and without following a link.
    const int fd = ::open(ldbPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return LockFileState::Absent;
        if (reason) *reason = "cannot read the lock file '" + ldbPath + "': " + std::strerror(err);
        return LockFileState::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (reason) *reason = "the lock file '" + ldbPath + "' is not a regular file";
        return LockFileState::Unreadable;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    LockFileState state = LockFileState::Live;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        if (reason)
            *reason = "cannot test the lock file '" + ldbPath + "': " + std::strerror(errno);
        state = LockFileState::Unreadable;
    } else if (probe.l_type == F_UNLCK) {
        state = LockFileState::Stale;
    }
    ::close(fd);
    return state;
}

std::string lockFilePath(const std::string& databasePath) {
    return detail::lockFilePathFor(databasePath);
}

Usage databaseInUse(const std::string& databasePath) {
    const std::string ldb = lockFilePath(databasePath);
    std::string reason;
    switch (lockFileState(ldb, &reason)) {
        case LockFileState::Live:
            return {Usage::State::InUse,
                    "'" + databasePath + "' is in use (its lock file '" + ldb + "' is held)"};
        case LockFileState::Unreadable:
            return {Usage::State::CannotTell, reason};
        case LockFileState::Absent:
        case LockFileState::Stale:
            break;
    }
    // No live lock file, so this engine does not have the file open: its own locks can be
    // looked at. A plain SQLite program shows only there.
    detail::ExclusiveHold hold;
    switch (hold.take(databasePath, reason, true)) {
        case detail::ExclusiveHold::Result::Refused:
            return {Usage::State::InUse, reason};
        case detail::ExclusiveHold::Result::Unknown:
            return {Usage::State::CannotTell, reason};
        case detail::ExclusiveHold::Result::Held:
        case detail::ExclusiveHold::Result::Absent:
            break;
    }
    return {};
}

}  // namespace db
