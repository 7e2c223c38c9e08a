// The walk over the listed folders (collectItems in list_file.h). It looks at every entry
// with lstat, so a symbolic link is seen as a link and never walked into, and it fails on
// any error it cannot explain away: a file the walk could not examine would otherwise be
// missing from an archive that is reported complete.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

#include "platform/lha/header.h"
#include "platform/lha/list_file.h"
#include "platform/lha/names.h"

namespace lha {
namespace {

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;  // sizes in a level-2 header are 32-bit

std::string reason(int err) {
    return std::strerror(err);
}

// Wording for skip and failure messages; a kind not tested here gets the generic phrase.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

std::optional<std::string> realPath(const std::string& path) {
    // realpath with a null buffer returns malloc'd memory, released through std::free; on failure
    // errno is left for the caller's message.
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
    if (!p) return std::nullopt;
    return std::string(p.get());
}

// One Walker serves one list line: `out` and `seen` are shared across lines, so a name reached
// twice is kept once, while `walked` and `realBase` belong to this line. status and `error` hold
// the first failure, and every caller returns at once when a method gives false.
struct Walker {
    const ListLine& line;
    std::vector<SourceItem>& out;
    std::unordered_set<std::string>& seen;
    std::string* error;
    std::vector<Skipped>* skipped;
    std::string realBase;  // the base folder with links resolved, for the inside test
    std::set<std::pair<dev_t, ino_t>> walked;
    CollectStatus status = CollectStatus::Ok;

    // Always returns false, so callers can write `return fail(...)`.
    bool fail(CollectStatus s, std::string why) {
        status = s;
        if (error) *error = std::move(why);
        return false;
    }
    void skip(const std::string& path, std::string why) {
        if (skipped) skipped->push_back({path, std::move(why)});
    }
    // An empty filter list takes every name. Filters decide only which files and links are added,
    // never whether a folder is walked.
    bool wanted(const std::string& name) const {
        if (line.filters.empty()) return true;
        return std::any_of(line.filters.begin(), line.filters.end(),
                           [&](const std::string& f) { return matchesFilter(name, f); });
    }
    // Checks that `real` lies strictly below realBase on a path boundary: with base /data, /data/a
    // passes but /database/a and /data itself do not; with base /, any other absolute path passes.
    bool inside(const std::string& real) const {
        return real.size() > realBase.size() && real.compare(0, realBase.size(), realBase) == 0 &&
               (realBase == "/" || real[realBase.size()] == '/');
    }

    bool add(const std::string& entry, const std::string& disk, const struct stat& st) {
        // The base folder itself has an empty entry and gets no item of its own, though folder()
        // still walks its contents.
        if (entry.empty()) return true;
        auto name = archiveNameOf(entry);
        if (!timeStorable(st.st_mtime))
            return fail(CollectStatus::NotStorable,
                        "cannot store the time of " + escapeControls(disk) +
                            " in an archive: it lies before 1601 or too far ahead");
        // A trial stored header built from the entry's name shows whether the name can go into an
        // archive at all.
        if (!name ||
            !encodeHeader({entry, S_ISDIR(st.st_mode), Method::Stored, 0, 0, 0, 0}).has_value())
            return fail(CollectStatus::NotStorable,
                        "cannot store the name of " + escapeControls(disk) + " in an archive: " +
                            (hasControlCharacter(entry) ? "it holds a control character"
                                                        : "not UTF-8 or CP932 text, or too long"));
        if (!S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kLargestFile)
            return fail(CollectStatus::TooLarge,
                        "cannot pack " + disk + ": a file of 4 GiB or more does not fit");
        // Runs after the checks, so a repeated name still fails when it cannot be stored; a
        // storable repeat keeps the first item silently.
        if (!seen.insert(*name).second) return true;
        out.push_back({entry, *name, disk, S_ISDIR(st.st_mode),
                       static_cast<std::int64_t>(st.st_mtime),
                       S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size)});
        return true;
    }

    // A symbolic link met in a listed folder (or listed itself).
    bool link(const std::string& entry, const std::string& disk, bool selected) {
        struct stat target;
        // stat follows the link; a missing target or a loop is reported as skipped rather than
        // failing the walk.
        if (::stat(disk.c_str(), &target) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ELOOP) {
                skip(disk, "a symbolic link that leads nowhere");
                return true;
            }
            return fail(CollectStatus::Unreadable, "cannot read " + disk + ": " + reason(err));
        }
        if (S_ISDIR(target.st_mode)) {
            skip(disk, "a symbolic link to a folder (not followed)");
            return true;
        }
        if (!S_ISREG(target.st_mode)) {
            skip(disk, std::string("a symbolic link to ") + kindOf(target.st_mode));
            return true;
        }
        // A link to a regular file that the filters do not select is dropped without a skip
        // report; the kinds tested above are reported whatever its name.
        if (!selected) return true;
        // The item takes the target's resolved path and its stat, so the file's contents are
        // packed under the link's entry name, but only when the target lies below the base folder.
        auto real = realPath(disk);
        if (!real)
            return fail(CollectStatus::Unreadable, "cannot read " + disk + ": " + reason(errno));
        if (!inside(*real)) {
            skip(disk, "a symbolic link to a file outside " + line.base);
            return true;
        }
        return add(entry, *real, target);
    }

    bool child(const std::string& entry, const std::string& disk, const std::string& name) {
        struct stat st;
        // lstat, so a link here reaches link() instead of being followed.
        if (::lstat(disk.c_str(), &st) != 0)
            return fail(CollectStatus::Unreadable, "cannot read " + disk + ": " + reason(errno));
        if (S_ISLNK(st.st_mode)) return link(entry, disk, wanted(name));
        if (S_ISDIR(st.st_mode)) return folder(entry, disk, st);
        if (S_ISREG(st.st_mode)) return wanted(name) ? add(entry, disk, st) : true;
        skip(disk, kindOf(st.st_mode));
        return true;
    }

    bool folder(const std::string& entry, const std::string& disk, const struct stat& st) {
        // A folder whose device and inode were already walked is passed over entirely, its own
        // entry included, which also stops a walk from going round.
        if (!walked.insert({st.st_dev, st.st_ino}).second) return true;  // met twice (a mount)
        if (!add(entry, disk, st)) return false;
        std::vector<std::string> names;
        DIR* d = ::opendir(disk.c_str());
        if (!d)
            return fail(CollectStatus::Unreadable, "cannot read " + disk + ": " + reason(errno));
        // readdir returns null both at the end and on an error, so errno is cleared before each
        // call and read afterwards.
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
            errno = 0;
        }
        const int err = errno;
        ::closedir(d);
        if (err != 0)
            return fail(CollectStatus::Unreadable, "cannot read " + disk + ": " + reason(err));
        // Sorting makes the order of items independent of the order the directory returns.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // Children of the base folder get no leading slash: "a", not "/a".
            const std::string childEntry = entry.empty() ? name : entry + "/" + name;
            if (!child(childEntry, disk + "/" + name, name)) return false;
        }
        return true;
    }

    // A path named by the list line (the base itself when `rel` is empty).
    bool listed(const std::string& base, const std::string& rel) {
        const std::string disk = rel.empty() ? base : base + "/" + rel;
        struct stat st;
        // The base folder is followed wherever it leads; what lies below it is not.
        const int r = rel.empty() ? ::stat(disk.c_str(), &st) : ::lstat(disk.c_str(), &st);
        if (r != 0) {
            const int err = errno;
            return fail(
                err == ENOENT ? CollectStatus::Missing : CollectStatus::Unreadable,
                (err == ENOENT ? "not found: " : "cannot read ") + disk + ": " + reason(err));
        }
        // A listed link is always selected; filters apply only to names met while walking.
        if (S_ISLNK(st.st_mode)) return link(rel, disk, true);
        if (S_ISDIR(st.st_mode)) return folder(rel, disk, st);
        if (S_ISREG(st.st_mode)) return add(rel, disk, st);
        // A listed FIFO, socket or device fails the collection, while the same kind met inside a
        // folder is only skipped.
        return fail(CollectStatus::Missing,
                    "cannot pack " + disk + ": " + kindOf(st.st_mode) + ", not a file or folder");
    }
};

}  // namespace

CollectStatus collectItems(const std::vector<ListLine>& lines, std::vector<SourceItem>& out,
                           std::string* error, std::vector<Skipped>* skipped) {
    std::unordered_set<std::string> seen;
    // Names already in `out` count as seen, so items from an earlier call are not added again.
    for (const auto& item : out) seen.insert(item.archiveName);
    for (const auto& line : lines) {
        std::string base = line.base;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        Walker w{line, out, seen, error, skipped, {}, {}, CollectStatus::Ok};
        // An unresolvable base stops the collection before any of this line's paths is visited.
        auto real = realPath(base);
        if (!real) {
            const int err = errno;
            if (error) *error = "not found: " + base + ": " + reason(err);
            return err == ENOENT ? CollectStatus::Missing : CollectStatus::Unreadable;
        }
        w.realBase = *real;
        for (const auto& rel : line.paths)
            if (!w.listed(base, rel)) return w.status;
    }
    return CollectStatus::Ok;
}

}  // namespace lha
