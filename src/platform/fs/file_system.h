#pragma once
// The file-system seam. Every change the engine and the archiver make on disk (creating
// and writing a file, syncing it, renaming, removing, making a folder, syncing a folder,
// setting a mode) goes through one FileSystem, so that a test can fail any single one of
// them (the tests' FaultyFileSystem) and check that no archive, copy or source is lost. Reading the
// sources does not go through it.
//
// Every call reports instead of throwing: a Status that is either ok or carries the
// operation, the path and the system's errno. Paths are byte strings as the system takes
// them (UTF-8 on this platform, but any bytes pass through). Standard library and POSIX
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fsys {

// The kinds of change that go through the seam.
enum class Op { Create, Write, Sync, Close, Rename, Remove, MakeDir, SyncDir, SetMode };
const char* opName(Op op);

// The outcome of one operation: ok, or the operation, its path and the system's error.
class [[nodiscard]] Status {
  public:
    Status() = default;
    static Status failure(Op op, std::string path, int err) {
        Status s;
        s.op_ = op;
        s.path_ = std::move(path);
        s.err_ = err;
        return s;
    }
    bool ok() const { return err_ == 0; }
    int code() const { return err_; }  // errno; 0 when ok
    Op op() const { return op_; }
    const std::string& path() const { return path_; }
    // "rename /a/b: No space left on device" (the system's words for the errno).
    std::string message() const;

  private:
    Op op_ = Op::Create;
    std::string path_;
    int err_ = 0;
};

enum class Kind { Missing, File, Directory, Symlink, Other };

// What lstat tells of a path (a symbolic link is reported as itself, not followed).
struct Info {
    Kind kind = Kind::Missing;
    int err = 0;  // errno when lstat failed for another reason than a missing entry
    std::uint64_t size = 0;
    unsigned mode = 0;   // permission bits
    unsigned owner = 0;  // the owner's user id
    std::int64_t mtime = 0;
    std::uint64_t device = 0, inode = 0;
};

class WritableFile {
  public:
    virtual ~WritableFile() = default;  // closes the descriptor if still open (no sync)
    virtual Status write(std::string_view bytes) = 0;
    // Writes `bytes` at `offset` without moving the position write() appends at (pwrite);
    // counts as a write. Lets a writer fill in a header once the data after it is known.
    virtual Status writeAt(std::uint64_t offset, std::string_view bytes) = 0;
    virtual Status sync() = 0;
    // Brings the data written so far to the disk (fdatasync), from a thread of the caller's
    // while it goes on writing: the final sync() then has only the rest to wait for. Not
    // counted as an operation (how many there are depends on timing); a failure must still
    // reach the caller's sync(), since the system may not report it a second time.
    virtual Status syncData() { return {}; }
    virtual Status close() = 0;
    const std::string& path() const { return path_; }

  protected:
    explicit WritableFile(std::string path) : path_(std::move(path)) {}

  private:
    std::string path_;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Creates `path`, which must not exist yet, for writing. `mode` goes through the
    // process's umask as with open(2).
    virtual Status create(const std::string& path, std::unique_ptr<WritableFile>& out,
                          unsigned mode = 0666) = 0;
    // Renames `from` to `to`, replacing `to` when it is a file.
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    // Removes a file (or an empty folder). A missing entry is an error (ENOENT).
    virtual Status remove(const std::string& path) = 0;
    // Makes one folder level; its parent must exist.
    virtual Status makeDir(const std::string& path, unsigned mode = 0777) = 0;
    // Makes renames and removals in `folder` durable.
    virtual Status syncDir(const std::string& folder) = 0;
    virtual Status setMode(const std::string& path, unsigned mode) = 0;

    // Not fault points: what is there.
    virtual Info info(const std::string& path) = 0;
    // The names in `folder` ("." and ".." left out), in no particular order.
    virtual Status list(const std::string& folder, std::vector<std::string>& names) = 0;
};

// The real file system.
FileSystem& realFileSystem();

// An advisory lock on a file, held by this object (an open-file-description lock): while it
// is held, tryLock on the same file fails with EWOULDBLOCK, in this process and in others.
// The system drops it when the holder ends, however it ends, so a file left behind by a
// crash never blocks. The file is made when missing and left in place (removing it could
// let two holders lock two different files of one name).
class FileLock {
  public:
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    [[nodiscard]] static Status tryLock(const std::string& path, std::unique_ptr<FileLock>& out);
    // The same lock on an existing folder itself (nothing is made or written in it): for
    // files of that folder that are replaced whole, so that a lock on the file's old inode
    // would not hold.
    [[nodiscard]] static Status tryLockFolder(const std::string& path,
                                              std::unique_ptr<FileLock>& out);

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// Makes one folder level and syncs its parent, so that the new folder's entry outlives a
// power cut as surely as the files later renamed into it. A failed sync is reported as
// such (Op::SyncDir on the parent); the folder is then there but maybe not durable.
Status makeDirSynced(FileSystem& fs, const std::string& path, unsigned mode = 0777);

// Writes `bytes` to a new file `path` and syncs it; on failure the file is removed again.
Status writeWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes,
                      unsigned mode = 0666);

}  // namespace fsys
