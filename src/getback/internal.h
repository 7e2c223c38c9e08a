#pragma once
// What --check, --find and the search by receipt share.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace getback {

inline constexpr int kNothing = 1, kDamaged = 4, kCannotWrite = 5;

// An archive opened for reading: regular files only, never through a link at its name.
struct OpenArchive {
    std::FILE* file = nullptr;
    std::string error;
    explicit OpenArchive(const std::filesystem::path& path, std::size_t buffer = 0) : path_(path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        if (fd < 0) {
            error = std::strerror(errno);
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "not a regular file";
            ::close(fd);
        } else if (!(file = ::fdopen(fd, "rb"))) {
            error = std::strerror(errno);
            ::close(fd);
        } else if (buffer) {
            // Headers only: a small buffer, so each seek past an entry's data reads little.
            // (glibc takes the size only with a buffer of the caller's.)
            small_ = std::make_unique<char[]>(buffer);
            std::setvbuf(file, small_.get(), _IOFBF, buffer);
        }
    }
    ~OpenArchive() {
        if (file) std::fclose(file);
    }
    // True when the archive is open; otherwise says on `err` which one could not be and why.
    bool openOrSay(std::FILE* err) const {
        if (!file)
            std::fprintf(err, "Tarnwick: cannot open %s: %s\n", path_.c_str(), error.c_str());
        return file != nullptr;
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

  private:
    std::filesystem::path path_;
    std::unique_ptr<char[]> small_;  // freed only after the destructor closed the file
};

// A private folder for the databases under check, removed with what it holds.
class TempFolder {
  public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-check-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RestoreResult {
    int status = 0;  // 0, or the first failure's (4, 5, 10)
    int restored = 0;
};

// Restores, for each (year, database, generation) key, the named stored paths from the
// archive `where` gives for it, below `to` (a path beginning with its year as it is, others
// below <year>/), never over an existing file; each restored file is named on `out`.
RestoreResult restoreEntries(
    const std::map<std::tuple<int, bool, int>, std::set<std::string>>& wanted,
    const std::map<std::tuple<int, bool, int>, std::filesystem::path>& where,
    const std::filesystem::path& to, std::FILE* out, std::FILE* err);

}  // namespace getback
