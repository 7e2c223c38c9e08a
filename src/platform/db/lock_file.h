#pragma once
// The ".ldb" lock file kept beside an open database.
//
// Every opener holds a shared OFD lock (F_OFD_SETLK, F_RDLCK) over the whole lock file.
// OFD locks belong to the open file description, not to the process, so a second
// description in this same process (lockFileState) sees them too, and the OS drops them
// when the holder dies: a lock file nobody holds is stale. Within the process one
// description per lock file is shared by every database that uses it; the last release
// removes the file, but only after taking an exclusive lock, so a lock file another
// process still holds is never removed.

#include <memory>
#include <string>

namespace db::detail {

class LockFile {
  public:
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    const std::string& path() const { return path_; }

    // The process-wide handle of the lock file at `path` (made and locked on first use).
    // nullptr when it cannot be created or locked; `error` says why.
    static std::shared_ptr<LockFile> acquire(const std::string& path, std::string& error);

  private:
    LockFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// The lock file's path for a database file: its extension replaced by ".ldb".
std::string lockFilePathFor(const std::string& databasePath);

}  // namespace db::detail
