#pragma once
// What a database file on disk is, found without blocking and without writing: the checks
// that the copy, compact and check share, and the exclusive hold on a database file that
// another program may be using.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/database_files.h"
#include "platform/fs/file_system.h"

namespace db::detail {

enum class FileKind { Database, Missing, NotRegular, NotDatabase, IsAccess, Unreadable };

struct FileFacts {
    FileKind kind = FileKind::Unreadable;
    int err = 0;          // errno for Missing and Unreadable
    std::string message;  // the file and what is wrong, unless Database
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    unsigned mode = 0644;  // its permission bits
    int encoding = 1;
    bool wal = false;  // the header says WAL mode (else a rollback journal)      // the header's
                       // text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
};

// Opens `path` without blocking (following a symbolic link: the settings name the file),
// and reads its header: a regular file that starts as a SQLite database, an Access/Jet
// file ("Standard Jet DB" / "Standard ACE DB" at offset 4), or something else.
[[nodiscard]] FileFacts inspect(const std::string& path);

// "<what> '<path>': <the system's words for err>".
[[nodiscard]] std::string sysMessage(const std::string& what, const std::string& path, int err);

// Outcomes for a system error.
[[nodiscard]] CopyOutcome copyOutcomeFor(int err);
[[nodiscard]] FileOutcome fileOutcomeFor(int err);

// Temporaries of a target are named `prefix` + six letters or digits (+ "-journal", "-wal"
// or "-shm" when SQLite made those). Removes such files left in `folder` by a killed run;
// only those names, only files. A failure is let go: it only leaves the old temporary,
// which the next run tries again.
void removeLeftovers(fsys::FileSystem& fs, const std::string& folder, const std::string& prefix);

// Creates a new empty temporary `prefix` + six random letters or digits in `folder`, for
// a file that will take the permission bits `like` (another file's): it is made with no
// more than those (and the owner's read and write, which SQLite needs to fill it), through
// the umask. finishMode() then takes it down to what the umask left of `like`.
[[nodiscard]] fsys::Status createTemp(fsys::FileSystem& fs, const std::string& folder,
                                      const std::string& prefix, std::string& temp,
                                      std::unique_ptr<fsys::WritableFile>& file,
                                      unsigned like = 0644);
[[nodiscard]] fsys::Status finishMode(fsys::FileSystem& fs, const std::string& temp, unsigned like);

// SQLite's locks on a database file, held exclusively: while held, no other program can
// begin a transaction on the file (nor hold it open in WAL mode). Open-file-description
// locks, so they also conflict with this process's own SQLite connections. Let go on
// destruction.
class ExclusiveHold {
  public:
    ExclusiveHold() = default;
    ~ExclusiveHold();
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

    enum class Result { Held, Absent, Refused, Unknown };
    // Takes the locks of the file at `path` without waiting (with `testOnly`, only tells
    // whether it could, holding nothing). Absent: no regular file there (nothing can be
    // using it as a database). Unknown: the file cannot be opened or locked for another
    // reason (`message` says which and why).
    [[nodiscard]] Result take(const std::string& path, std::string& message, bool testOnly = false);

  private:
    int fd_ = -1;
};

}  // namespace db::detail
