/*
 * Backs the file-system seam with POSIX calls. realFileSystem hands out one shared
 * PosixFileSystem, whose create returns a PosixFile owning a single descriptor. Every failing call
 * becomes a Status carrying the operation, the path and an errno that is never 0. FileLock holds
 * an advisory lock for as long as its descriptor stays open. makeDirSynced and writeWholeFile use
 * only the FileSystem interface, so a test's FileSystem sees each of their steps one by one.
 */
#include "platform/fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fsys {
namespace {

// Used after a failing call: it falls back to EIO when errno is 0, so a failure Status never
// carries code 0, which ok() would read as success.
int lastError() {
    return errno != 0 ? errno : EIO;
}

// Owns the descriptor that create() opened; fd_ is -1 once close() has run.
class PosixFile : public WritableFile {
  public:
    PosixFile(std::string path, int fd) : WritableFile(std::move(path)), fd_(fd) {}
    // Closes without syncing and without reporting; a caller that needs the error calls close()
    // itself.
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    Status write(std::string_view bytes) override {
        // Loops because write(2) may take fewer bytes than asked: with 10 bytes and a first write
        // of 6, the second call gets the last 4. EINTR retries, and a return of 0 counts as EIO so
        // the loop cannot spin.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Status::failure(Op::Write, path(), n < 0 ? lastError() : EIO);
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }
    Status writeAt(std::uint64_t offset, std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Status::failure(Op::Write, path(), n < 0 ? lastError() : EIO);
            bytes.remove_prefix(static_cast<size_t>(n));
            // pwrite leaves the file position alone, so the offset must advance by hand along with
            // the shrinking view.
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }
    Status sync() override {
        if (::fsync(fd_) != 0) return Status::failure(Op::Sync, path(), lastError());
        return {};
    }
    Status syncData() override {
        // Reported as Op::Sync like sync(), so a Status does not tell the two apart.
        if (::fdatasync(fd_) != 0) return Status::failure(Op::Sync, path(), lastError());
        return {};
    }
    Status close() override {
        const int fd = fd_;
        // fd_ is cleared before the call so the destructor never closes the descriptor a second
        // time, whatever close(2) returns.
        fd_ = -1;
        if (::close(fd) != 0) return Status::failure(Op::Close, path(), lastError());
        return {};
    }

  private:
    int fd_;
};

class PosixFileSystem : public FileSystem {
  public:
    Status create(const std::string& path, std::unique_ptr<WritableFile>& out,
                  unsigned mode) override {
        // O_EXCL makes an existing entry fail with EEXIST instead of truncating it, and O_NOFOLLOW
        // refuses a symbolic link as the last component.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(mode));
        if (fd < 0) return Status::failure(Op::Create, path, lastError());
        out = std::make_unique<PosixFile>(path, fd);
        return {};
    }
    Status rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return Status::failure(Op::Rename, from + " -> " + to, lastError());
        return {};
    }
    Status remove(const std::string& path) override {
        if (::remove(path.c_str()) != 0) return Status::failure(Op::Remove, path, lastError());
        return {};
    }
    Status makeDir(const std::string& path, unsigned mode) override {
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
            return Status::failure(Op::MakeDir, path, lastError());
        return {};
    }
    Status syncDir(const std::string& folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Status::failure(Op::SyncDir, folder, lastError());
        const bool ok = ::fsync(fd) == 0;
        // errno is taken before close(2) can overwrite it; it is used only when fsync failed.
        const int err = lastError();
        ::close(fd);
        if (!ok) return Status::failure(Op::SyncDir, folder, err);
        return {};
    }
    Status setMode(const std::string& path, unsigned mode) override {
        if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
            return Status::failure(Op::SetMode, path, lastError());
        return {};
    }
    Info info(const std::string& path) override {
        Info i;
        struct stat st {};
        // A missing entry (ENOENT, or ENOTDIR when a prefix is not a folder) leaves kind Missing
        // with err 0; any other failure also leaves kind Missing but sets err, so callers tell
        // absent from unknown by err.
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) i.err = lastError();
            return i;
        }
        if (S_ISREG(st.st_mode))
            i.kind = Kind::File;
        else if (S_ISDIR(st.st_mode))
            i.kind = Kind::Directory;
        else if (S_ISLNK(st.st_mode))
            i.kind = Kind::Symlink;
        else
            i.kind = Kind::Other;
        i.size = static_cast<std::uint64_t>(st.st_size);
        // Keeps the permission bits together with setuid, setgid and sticky, and drops the
        // file-type bits.
        i.mode = st.st_mode & 07777;
        i.owner = st.st_uid;
        i.mtime = st.st_mtim.tv_sec;
        i.device = st.st_dev;
        i.inode = st.st_ino;
        return i;
    }
    Status list(const std::string& folder, std::vector<std::string>& names) override {
        // names is emptied first; after a failure it may still hold the names read before it.
        names.clear();
        DIR* d = ::opendir(folder.c_str());
        if (!d) return Status::failure(Op::Create, folder, lastError());
        // readdir returns null both at the end and on error, and sets errno only on error, so
        // errno is cleared first and read once the loop ends.
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        const int err = errno;
        ::closedir(d);
        if (err != 0) return Status::failure(Op::Create, folder, err);
        return {};
    }
};

}  // namespace

const char* opName(Op op) {
    switch (op) {
        case Op::Create:
            return "create";
        case Op::Write:
            return "write";
        case Op::Sync:
            return "sync";
        case Op::Close:
            return "close";
        case Op::Rename:
            return "rename";
        case Op::Remove:
            return "remove";
        case Op::MakeDir:
            return "make folder";
        case Op::SyncDir:
            return "sync folder";
        case Op::SetMode:
            return "set mode";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string Status::message() const {
    if (ok()) return {};
    // For a failed rename the path is "from -> to", so the text reads "rename a -> b: " followed
    // by the system's words for the errno.
    return std::string(opName(op_)) + " " + path_ + ": " + std::strerror(err_);
}

FileSystem& realFileSystem() {
    // Constructed on the first call and returned on every later one, so all callers share one
    // object.
    static PosixFileSystem real;
    return real;
}

// Closing the descriptor drops the lock, since the lock belongs to this open file description.
FileLock::~FileLock() {
    ::close(fd_);
}

Status FileLock::tryLock(const std::string& path, std::unique_ptr<FileLock>& out) {
    // No-block and no-follow: a FIFO or a link planted under the lock's name must not hang
    // the program or send it elsewhere.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return Status::failure(Op::Create, path, lastError());
    struct stat st {};
    // Only a regular file is locked: anything else the open reached is closed and refused with
    // EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::failure(Op::Create, path, EINVAL);
    }
    // Zeroed l_start and l_len make the lock cover the whole file, however far it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // A conflicting lock can come back as EACCES or EAGAIN; mapping EACCES to EWOULDBLOCK
        // gives callers one code for a lock held elsewhere.
        const int err = errno == EACCES ? EWOULDBLOCK : lastError();
        ::close(fd);
        return Status::failure(Op::Create, path, err);
    }
    out.reset(new FileLock(fd));
    return {};
}

Status FileLock::tryLockFolder(const std::string& path, std::unique_ptr<FileLock>& out) {
    // O_NOFOLLOW refuses a link under the folder's name, and O_DIRECTORY refuses anything that is
    // not a folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Status::failure(Op::Create, path, lastError());
    // flock, unlike a record lock, needs no write access: a folder opens only for reading.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting.
        const int err = lastError();
        ::close(fd);
        return Status::failure(Op::Create, path, err);
    }
    out.reset(new FileLock(fd));
    return {};
}

Status makeDirSynced(FileSystem& fs, const std::string& path, unsigned mode) {
    if (Status s = fs.makeDir(path, mode); !s.ok()) return s;
    // The parent is the text before the last slash that precedes the last non-slash character.
    // "a/b/" gives "a"; "dir" has no slash and syncs "."; "/top" cuts at 0 and syncs "/"; "///"
    // has no non-slash character and also syncs "/".
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t cut = end == std::string::npos ? 0 : path.rfind('/', end);
    if (cut == std::string::npos) return fs.syncDir(".");
    return fs.syncDir(cut == 0 ? std::string("/") : path.substr(0, cut));
}

Status writeWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes,
                      unsigned mode) {
    std::unique_ptr<WritableFile> file;
    // With the real file system an existing path fails here with EEXIST; since this returns before
    // the removal below, that file is left untouched.
    Status s = fs.create(path, file, mode);
    if (!s.ok()) return s;
    s = file->write(bytes);
    if (s.ok()) s = file->sync();
    // The file is closed whatever happened before, and the first failure wins: a close error is
    // reported only when write and sync both succeeded.
    Status closed = file->close();
    if (s.ok()) s = closed;
    if (!s.ok()) (void)fs.remove(path);  // best effort: the failure is what the caller hears
    return s;
}

}  // namespace fsys
