// A consistent copy of a database file that another program may be writing.
//
// A plain file copy of a SQLite file is wrong while a writer has begun rewriting pages
// (the copy mixes old and new pages) and misses committed rows that still sit in a WAL
// file. SQLite's backup API reads the source inside one read transaction, so it yields the
// last committed state or reports BUSY. The source is opened with a bare read-only
// connection: a read-only connection makes no journal, and this engine's Database (with
// its lock file) is deliberately not used, so nothing appears beside the source.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/db/dao_engine.h"

namespace db {
namespace {

namespace fs = std::filesystem;

std::string sysError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

bool syncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool hasSqliteHeader(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = sysError("cannot read", path);
        return false;
    }
    char header[16] = {};
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n == 16 && std::memcmp(header, "SQLite format 3", 16) == 0;
}

bool copyBytes(const std::string& source, const std::string& temp, std::string& error) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = sysError("cannot read", source);
        return false;
    }
    const int out = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        error = sysError("cannot write", temp);
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = sysError("cannot read", source);
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = sysError("cannot write", temp);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    ::close(out);
    return ok;
}

bool backupInto(const std::string& source, const std::string& temp, int busyWaitMs,
                std::string& error) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    int rc = sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        error = std::string("cannot open: ") + sqlite3_errstr(rc);
    } else {
        sqlite3_busy_timeout(src, 100);
        // The temporary file is thrown away if anything fails, and synced as a whole
        // before the rename, so it needs neither a journal nor syncs of its own.
        sqlite3_exec(dst, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr,
                     nullptr);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
        for (;;) {
            sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
            if (!b) {
                error = std::string("cannot start the copy: ") + sqlite3_errmsg(dst);
                break;
            }
            rc = sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
            if (rc == SQLITE_DONE) {
                ok = true;
                break;
            }
            const int primary = rc & 0xff;
            if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
                std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            error = primary == SQLITE_BUSY || primary == SQLITE_LOCKED
                        ? "the database '" + source + "' is in use by another program (locked)"
                        : "cannot copy '" + source + "': " + sqlite3_errstr(rc);
            break;
        }
        // A WAL-mode source gives a WAL-mode copy; the copies stay single files.
        if (ok && sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) !=
                      SQLITE_OK) {
            error = std::string("cannot finish the copy: ") + sqlite3_errmsg(dst);
            ok = false;
        }
    }
    if (dst && sqlite3_close(dst) != SQLITE_OK && ok) {
        error = "cannot close the copy";
        ok = false;
    }
    sqlite3_close(src);
    return ok;
}

}  // namespace

CopyResult snapshotCopy(const std::string& source, const std::string& target, int busyWaitMs) {
    CopyResult result;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        result.error = "the source '" + source + "' is not a file";
        return result;
    }
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) {
        result.error = "the folder '" + folder.string() + "' does not exist";
        return result;
    }
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
        result.error = "the source and the target are the same file";
        return result;
    }
    std::string temp =
        (folder / ("." + fs::path(target).filename().string() + ".copy-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        result.error = sysError("cannot create a file in", folder.string());
        return result;
    }
    // mkstemp makes the file private; the copy gets the usual permissions instead.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);

    std::string error;
    bool ok;
    if (hasSqliteHeader(source, error))
        ok = backupInto(source, temp, busyWaitMs, error);
    else
        ok = error.empty() && copyBytes(source, temp, error);
    if (ok && !syncPath(temp, false)) {
        error = sysError("cannot sync", temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = sysError("cannot rename the copy to", target);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        result.error = error;
        return result;
    }
    syncPath(folder.string(), true);
    result.ok = true;
    return result;
}

}  // namespace db
