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
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = std::strerror(errno);
            return -1;
        }
        if (setLock(fd, F_RDLCK)) {
            struct stat opened {
            }, named{};
            if (fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
                return fd;
        } else if (errno != EAGAIN && errno != EACCES) {
            error = std::strerror(errno);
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

LockFileState lockFileState(const std::string& ldbPath) {
    const int fd = ::open(ldbPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that exists but cannot be read is treated as in use: refusing is safe.
        return errno == ENOENT || errno == ENOTDIR ? LockFileState::Absent : LockFileState::Live;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    LockFileState state = LockFileState::Live;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK)
        state = LockFileState::Stale;
    ::close(fd);
    return state;
}

}  // namespace db
