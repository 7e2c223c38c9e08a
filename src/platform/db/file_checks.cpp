/*
 * Finds out, without blocking or writing, what a file on disk is, and maps system errors onto copy
 * and file outcomes. inspect opens the file read-only and reads its first 100 bytes to classify
 * it. createTemp, finishMode and removeLeftovers handle temporaries named `prefix` plus six random
 * characters: removeLeftovers clears names in exactly that pattern, and createTemp then finishMode
 * give a new one the permission bits of another file. ExclusiveHold::take either tests SQLite's
 * lock region or keeps the descriptor open so its OFD lock lasts until the next take or
 * destruction.
 */
#include "platform/db/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace db::detail {
namespace {

// SQLite's lock bytes (the pending byte, the reserved byte and the shared range) lie at
// 1 GiB, past the data of any page a lock is about: holding them all exclusively is what
// an EXCLUSIVE lock of SQLite is.
constexpr off_t kLockRegion = 0x40000000;
// Two single bytes, pending and reserved, then the 510-byte shared range, one contiguous region.
constexpr off_t kLockRegionSize = 2 + 510;

// Fails when fewer than strlen(text) bytes were read; the terminating NUL is not compared.
bool startsWith(const unsigned char* p, size_t n, const char* text) {
    const size_t len = std::strlen(text);
    return n >= len && std::memcmp(p, text, len) == 0;
}

}  // namespace

std::string sysMessage(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::strerror(err);
}

// Quota exhaustion and a file past its size limit count as lack of space, like a full disk;
// read-only filesystems count as a permission problem.
CopyOutcome copyOutcomeFor(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return CopyOutcome::NoSpace;
        case EACCES:
        case EPERM:
        case EROFS:
            return CopyOutcome::NoPermission;
        default:
            return CopyOutcome::IoError;
    }
}

// Built on copyOutcomeFor so both outcome kinds classify an errno the same way.
FileOutcome fileOutcomeFor(int err) {
    switch (copyOutcomeFor(err)) {
        case CopyOutcome::NoSpace:
            return FileOutcome::NoSpace;
        case CopyOutcome::NoPermission:
            return FileOutcome::NoPermission;
        default:
            return FileOutcome::IoError;
    }
}

FileFacts inspect(const std::string& path) {
    FileFacts f;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        f.err = errno;
        // Only ENOENT and ENOTDIR mean the file is not there; EACCES or any other error means it
        // exists but cannot be read.
        f.kind = f.err == ENOENT || f.err == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
        f.message = sysMessage(
            f.kind == FileKind::Missing ? "there is no database" : "cannot read the database", path,
            f.err);
        return f;
    }
    struct stat st {};
    // A failed fstat is reported the same as a directory or device: NotRegular.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        f.err = errno;
        ::close(fd);
        f.kind = FileKind::NotRegular;
        f.message = "the database '" + path + "' is not a regular file";
        return f;
    }
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = static_cast<std::uint64_t>(st.st_size);
    // 0777 keeps the permission bits only, dropping setuid, setgid and sticky.
    f.mode = static_cast<unsigned>(st.st_mode) & 0777;
    unsigned char header[100] = {};
    ssize_t n = 0;
    // Reads from offset 0 and retries only while interrupted by a signal.
    do n = ::pread(fd, header, sizeof header, 0);
    while (n < 0 && errno == EINTR);
    const int readErr = errno;
    ::close(fd);
    if (n < 0) {
        f.err = readErr;
        f.kind = FileKind::Unreadable;
        f.message = sysMessage("cannot read the database", path, readErr);
    } else if (startsWith(header, static_cast<size_t>(n), "SQLite format 3")) {
        f.kind = FileKind::Database;
        // Encoding and WAL are read only from a full 100-byte header; a shorter one keeps the
        // defaults 1 and false. Byte 59 is the low byte of the big-endian encoding field at 56,
        // and bytes 18 and 19 are the write and read versions, 2 meaning WAL.
        if (n == sizeof header) f.encoding = header[59];
        if (n == sizeof header) f.wal = header[18] == 2 || header[19] == 2;
    } else if (n >= 4 && (startsWith(header + 4, static_cast<size_t>(n) - 4, "Standard Jet DB") ||
                          startsWith(header + 4, static_cast<size_t>(n) - 4, "Standard ACE DB"))) {
        f.kind = FileKind::IsAccess;
        f.message = "'" + path +
                    "' is an Access (Jet) database; this program needs the product's "
                    "converted database";
    } else {
        f.kind = FileKind::NotDatabase;
        f.message = "'" + path + "' is not a database";
    }
    return f;
}

namespace {

bool isLeftover(const std::string& name, const std::string& prefix) {
    // With prefix "t", "tAb12Cd-wal" gives rest "-wal" and matches; "tAb12Cd.bak" and "tAb1-Cd" do
    // not.
    if (name.size() < prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    const std::string rest = name.substr(prefix.size() + 6);
    return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

}  // namespace

void removeLeftovers(fsys::FileSystem& fs, const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (!fs.list(folder, names).ok()) return;
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        // The name test runs first, so fs.info is queried only for matching names; anything that
        // is not a plain file is left, and failed removals are ignored.
        if (isLeftover(name, prefix) && fs.info(path).kind == fsys::Kind::File)
            (void)fs.remove(path);
    }
}

fsys::Status createTemp(fsys::FileSystem& fs, const std::string& folder, const std::string& prefix,
                        std::string& temp, std::unique_ptr<fsys::WritableFile>& file,
                        unsigned like) {
    static const char* const letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    fsys::Status s;
    // Only a name collision (EEXIST) tries another name; any other result returns at once, and
    // after 100 collisions the last EEXIST status is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // 62 characters, so random() % 62 indexes all of them.
        for (int i = 0; i < 6; ++i) name += letters[random() % 62];
        temp = (std::filesystem::path(folder) / name).string();
        // Execute bits are dropped and owner read/write added: like 0640 gives 0640, like 0444
        // gives 0644.
        s = fs.create(temp, file, (like & 0666) | 0600);
        if (s.ok() || s.code() != EEXIST) return s;
    }
    return s;
}

fsys::Status finishMode(fsys::FileSystem& fs, const std::string& temp, unsigned like) {
    // What the umask left at creation, less what `like` does not have.
    const fsys::Info made = fs.info(temp);
    // With umask 022 and like 0640, creation left 0640 and nothing changes; with like 0444, 0644 &
    // 0444 = 0444 and setMode is called.
    const unsigned mode = made.mode & like & 0777;
    if (made.mode == mode) return {};
    return fs.setMode(temp, mode);
}

ExclusiveHold::~ExclusiveHold() {
    if (fd_ >= 0) ::close(fd_);
}

ExclusiveHold::Result ExclusiveHold::take(const std::string& path, std::string& message,
                                          bool testOnly) {
    // A test never asks for write access; otherwise read-write is needed to take a write lock with
    // SETLK.
    int fd = testOnly
                 ? -1
                 : ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // False for every test, and for a file opened read-only on the fallback below.
    const bool writable = fd >= 0;
    // A file we may not write can still be tested (and then renamed over).
    if (fd < 0 && (testOnly || errno == EACCES || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // The errno tested is from whichever open ran last.
    if (fd < 0) {
        if (errno == ENOENT) return Result::Absent;
        // A symbolic link (ELOOP) or anything else that cannot be opened as a file of its
        // own cannot be held by SQLite either; the caller only ever renames over it.
        if (errno == ELOOP) return Result::Absent;
        message = sysMessage("cannot open the earlier copy", path, errno);
        return Result::Unknown;
    }
    struct stat st {};
    // A directory or other non-regular file cannot hold SQLite locks, so it is reported Absent
    // rather than refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::Absent;  // no database: nothing can be using it as one
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockRegion;
    lock.l_len = kLockRegionSize;
    // A writable descriptor really takes the write lock; a read-only one can only ask F_OFD_GETLK
    // whether a conflicting lock exists, holding nothing.
    const int rc = writable ? ::fcntl(fd, F_OFD_SETLK, &lock) : ::fcntl(fd, F_OFD_GETLK, &lock);
    const int err = errno;
    if (rc != 0) {
        ::close(fd);
        // EAGAIN and EACCES both mean another description holds a conflicting lock on the region.
        if (err == EAGAIN || err == EACCES) {
            message = "'" + path + "' is in use by another program (it holds a lock on it)";
            return Result::Refused;
        }
        message = sysMessage("cannot lock the earlier copy", path, err);
        return Result::Unknown;
    }
    if (!writable) {
        ::close(fd);
        // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts; Held then means the lock was
        // free, not that it is held.
        if (lock.l_type == F_UNLCK) return Result::Held;  // could have been taken
        message = "'" + path + "' is in use by another program (it holds a lock on it)";
        return Result::Refused;
    }
    // A descriptor from an earlier successful take is closed, releasing its locks, and the new one
    // is kept so its lock stays in force.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return Result::Held;
}

}  // namespace db::detail
