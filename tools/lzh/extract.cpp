// Folders are walked with openat and no-follow from the target folder down, so neither a
// name in the archive nor a link already in the target folder can lead a write elsewhere.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/lha/archive_reader.h"
#include "platform/lha/names.h"

namespace lzh_tool {

std::string programName = "tarnwick-lzh";

namespace {

// Splits at every '/': "a/b/c.txt" gives {"a", "b", "c.txt"}, and a path without '/' gives a
// single piece.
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
int Extractor::openFolder(const std::vector<std::string>& comps, std::size_t count,
                          const std::string& shown) {
    // The loop works on a duplicate of the root, so the caller may close whatever comes back. This
    // holds even when count is 0 and no folder is opened.
    int fd = ::dup(root_);
    for (std::size_t i = 0; i < count && fd >= 0; ++i) {
        // O_NOFOLLOW makes a link at any level fail with ELOOP, and O_DIRECTORY makes a file fail
        // with ENOTDIR; both are reported as something in the way. A missing folder is made and
        // then opened the same way, so a link put there in between is still refused.
        int next = ::openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ::mkdirat(fd, comps[i].c_str(), 0777) == 0)
            next = ::openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            code(err == ELOOP || err == ENOTDIR ? kInTheWay : kCannotWrite);
            std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), shown.c_str(),
                         err == ELOOP || err == ENOTDIR
                             ? "a symbolic link or a file is in the way of a folder; not written"
                             : std::strerror(err));
        }
        ::close(fd);
        // Each step closes its parent. After a failure fd becomes -1, which ends the loop and is
        // returned.
        fd = next;
    }
    return fd;
}

// Creates the file `name` in `dir` for writing; -1 with a message when it may not.
int Extractor::createFile(int dir, const std::string& name, const std::string& shown) {
    struct stat st;
    // The name is examined without following a link. Only a regular file may be replaced, and only
    // with force.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr,
                         "%s: %s: a symbolic link or other non-file is in the way; not written\n",
                         programName.c_str(), shown.c_str());
            return code(kInTheWay), -1;
        }
        if (!force_) {
            std::fprintf(stderr, "%s: %s: exists; not overwritten (-f overwrites)\n",
                         programName.c_str(), shown.c_str());
            return code(kInTheWay), -1;
        }
        if (::unlinkat(dir, name.c_str(), 0) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), shown.c_str(),
                         std::strerror(errno));
            return code(kCannotWrite), -1;
        }
    }
    // O_EXCL makes the create fail if anything appeared at the name after the checks above, rather
    // than opening it.
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), shown.c_str(),
                     std::strerror(errno));
        code(errno == ELOOP ? kInTheWay : kCannotWrite);
    }
    return fd;
}

// Extracts the current entry of `reader`.
void Extractor::entry(lha::ArchiveReader& reader, const lha::EntryHeader& h) {
    const std::string shown = lha::escapeControls(shownRoot_ + "/" + h.path);
    const auto comps = split(h.path);
    // Only the components before a file's own name are folders: "a/b/c.txt" opens a and b. A
    // folder entry opens all of its components.
    const std::size_t dirs = h.isDirectory ? comps.size() : comps.size() - 1;
    const int dir = openFolder(comps, dirs, shown);
    // When the folder cannot be had, or the entry is itself a folder, the entry's data is skipped
    // so that the reader is past it before the next header.
    if (dir < 0 || h.isDirectory) {
        if (dir >= 0) ::close(dir);
        (void)reader.skip();
        return;
    }
    const int fd = createFile(dir, comps.back(), shown);
    if (fd < 0) {
        ::close(dir);
        (void)reader.skip();
        return;
    }
    FdSink sink(fd);
    const lha::ReadStatus r = reader.extract(sink);
    // The header's time is set only on a file extracted in full. It is used for both the access
    // and the modification time, in whole seconds.
    if (r == lha::ReadStatus::Entry) {
        const timespec times[2] = {{static_cast<time_t>(h.mtime), 0},
                                   {static_cast<time_t>(h.mtime), 0}};
        ::futimens(fd, times);
    }
    const bool closed = ::close(fd) == 0;
    // A write or close failure counts as cannot-write even when the data was also bad; otherwise
    // the entry is damaged or its method is unsupported. In every failing case the file is
    // removed.
    if (r != lha::ReadStatus::Entry || !closed) {
        std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), shown.c_str(),
                     sink.err                            ? std::strerror(sink.err)
                     : r == lha::ReadStatus::Unsupported ? "method not supported"
                                                         : reader.lastError().c_str());
        code(sink.err || !closed ? kCannotWrite : kDamaged);
        ::unlinkat(dir, comps.back().c_str(), 0);  // nothing half-written stays behind
    }
    ::close(dir);
}

}  // namespace lzh_tool
