#pragma once
// The new archive on its way to its name, through the file-system seam: a temporary file
// beside the target (".<target name>.<pid>-<n>.lzh-new"), buffered writes, headers filled
// in afterwards, then sync, the mode of the archive it replaces, close, rename and a sync of
// the folder (the data is synced early, as it grows, by a thread of its own: see flush()).
// abandon() removes the temporary. Every failure is kept as a status naming the
// operation, the path and the system's reason; the first one wins.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/lha/list_file.h"

namespace lha {

class ArchiveFile {
  public:
    // `mode`: the permission bits the temporary is created with (through the umask) and that
    // a replaced archive's mode is narrowed to, so that an archive of private files is never
    // readable by others, not even while it is written. Without it: 0666 through the umask,
    // and a replaced archive's mode kept as it was.
    ArchiveFile(fsys::FileSystem& fs, std::string target,
                std::optional<unsigned> mode = std::nullopt);
    ~ArchiveFile();  // abandons an archive that was not committed
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Removes temporaries of this target left by packs whose process is gone. One that
    // cannot be removed is named in `notes`; it does not stop the pack.
    void removeLeftovers(std::vector<Skipped>& notes);
    [[nodiscard]] bool create();
    [[nodiscard]] bool write(const void* data, std::size_t size);
    [[nodiscard]] bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Writes `bytes` over what was written at `offset` (a header whose sizes are now known).
    [[nodiscard]] bool patch(std::uint64_t offset, std::string_view bytes);
    // Hands the buffered bytes to the file (the read-back reads the file).
    [[nodiscard]] bool flush();
    std::uint64_t offset() const { return offset_; }
    [[nodiscard]] bool sync();
    // Mode, close, rename into place, sync of the folder. After a failed folder sync the new
    // archive is in place (and committed() is true) but the failure is reported.
    [[nodiscard]] bool commit();
    void abandon();

    const std::string& tempPath() const { return temp_; }
    bool committed() const { return committed_; }
    const fsys::Status& status() const { return status_; }

  private:
    bool fail(fsys::Status s);

    fsys::FileSystem& fs_;
    const std::string target_, folder_, name_;
    const std::optional<unsigned> mode_;
    std::string temp_;
    std::unique_ptr<fsys::WritableFile> file_;
    std::string buffer_;
    std::uint64_t offset_ = 0;
    // Every few MiB the data written so far is synced on a thread of its own, so that the
    // disk's write cache is emptied while the archive grows instead of all at the end.
    class EarlySync;
    std::unique_ptr<EarlySync> early_;
    std::uint64_t syncedTo_ = 0;  // an early sync was asked for the bytes before this
    fsys::Status status_;
    bool committed_ = false;
};

}  // namespace lha
