/*
 * Extracts one entry at a time below the root folder's descriptor. entry() splits the stored path
 * on '/'. openFolder() walks the folder components from a duplicate of the root with openat and
 * no-follow, making any that are missing. createFile() then makes the last component anew in the
 * folder reached, and the data goes in through an FdSink. If the extract or the close fails, the
 * file is unlinked again. Each failure is reported through say() and recorded through code(),
 * which keeps only the first status.
 */
#include "platform/lha/safe_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/lha/names.h"

namespace lha {

namespace {

// Every '/' cuts, and empty pieces are kept: "a//b/" gives "a", "", "b", "".
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        out.push_back(path.substr(start, slash - start));
    out.push_back(path.substr(start));
    return out;
}

}  // namespace

// Opens (making it when missing) the folder `comps[0..count)` below the root; -1 with a
// message when something else, a link included, is in the way.
int SafeExtractor::openFolder(const std::vector<std::string>& comps, std::size_t count,
                              const std::string& shown) {
    // The walk starts from a duplicate so that every descriptor it leaves, the first included, can
    // be closed without closing the caller's root.
    int fd = ::dup(root_);
    for (std::size_t i = 0; i < count && fd >= 0; ++i) {
        int next = ::openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing component is made. The open after mkdirat uses the same no-follow flags,
        // so a link put there in between still fails. ELOOP comes from O_NOFOLLOW (a link),
        // ENOTDIR from O_DIRECTORY (a non-folder).
        if (next < 0 && errno == ENOENT && ::mkdirat(fd, comps[i].c_str(), 0777) == 0)
            next = ::openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            code(err == ELOOP || err == ENOTDIR ? kExtractInTheWay : kExtractCannotWrite);
            say(shown, err == ELOOP || err == ENOTDIR
                           ? "a symbolic link or a file is in the way of a folder; not written"
                           : std::strerror(err));
        }
        ::close(fd);
        // After a failure next is -1, which ends the loop and is returned; the folder left is
        // closed either way.
        fd = next;
    }
    // With count 0 this is the root's duplicate itself.
    return fd;
}

// Creates the file `name` in `dir` for writing; -1 with a message when it may not.
int SafeExtractor::createFile(int dir, const std::string& name, const std::string& shown) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW examines a link itself, so it is reported rather than followed.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            say(shown, "a symbolic link or other non-file is in the way; not written");
            return code(kExtractInTheWay), -1;
        }
        if (!force_) {
            say(shown, "exists; not overwritten");
            return code(kExtractInTheWay), -1;
        }
        // The old name is removed rather than truncated, so the new file can be made with O_EXCL;
        // other hard links to the old file keep its content.
        if (::unlinkat(dir, name.c_str(), 0) != 0) {
            say(shown, std::strerror(errno));
            return code(kExtractCannotWrite), -1;
        }
    }
    // O_EXCL makes the open fail if a name appeared after the check, instead of writing into it.
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        say(shown, std::strerror(err));
        code(err == ELOOP ? kExtractInTheWay : kExtractCannotWrite);
    }
    return fd;
}

// Extracts the current entry of `reader`.
bool SafeExtractor::entry(ArchiveReader& reader, const EntryHeader& h, const std::string* asPath) {
    const std::string& path = asPath ? *asPath : h.path;
    const std::string shown = escapeControls(shownRoot_ + "/" + path);
    const auto comps = split(path);
    // For "a/b/c.txt" the folders "a" and "b" are opened; a folder entry opens its whole path.
    const std::size_t dirs = h.isDirectory ? comps.size() : comps.size() - 1;
    const int dir = openFolder(comps, dirs, shown);
    if (dir < 0 || h.isDirectory) {
        if (dir >= 0) ::close(dir);
        (void)reader.skip();
        return dir >= 0;
    }
    const int fd = createFile(dir, comps.back(), shown);
    if (fd < 0) {
        ::close(dir);
        (void)reader.skip();
        return false;
    }
    FdSink sink(fd);
    const ReadStatus r = reader.extract(sink);
    // The time is set only after a complete extraction; access and modification both get mtime
    // with zero nanoseconds.
    if (r == ReadStatus::Entry) {
        const timespec times[2] = {{static_cast<time_t>(h.mtime), 0},
                                   {static_cast<time_t>(h.mtime), 0}};
        ::futimens(fd, times);
    }
    // A close can report a write error that was held back, so it counts as a failed write.
    const bool closed = ::close(fd) == 0;
    if (r != ReadStatus::Entry || !closed) {
        // A write error is named first, then an unsupported method, then the reader's own error.
        say(shown, sink.err                       ? std::strerror(sink.err)
                   : r == ReadStatus::Unsupported ? "method not supported"
                                                  : reader.lastError());
        code(sink.err || !closed ? kExtractCannotWrite : kExtractDamaged);
        ::unlinkat(dir, comps.back().c_str(), 0);  // nothing half-written stays behind
        ::close(dir);
        return false;
    }
    ::close(dir);
    return true;
}

}  // namespace lha
