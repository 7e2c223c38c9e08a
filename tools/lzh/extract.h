#pragma once
// `x`: extracts entries below a folder without ever writing outside it or through a symbolic
// link: every folder on the way is opened with no-follow, every file is created anew with
// no-follow (an existing one is replaced only with `force`, and never a link), and each file
// gets its time from the header.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/lha/archive_reader.h"

namespace lzh_tool {

// The tool's name as it was called, for every message.
extern std::string programName;

// Exit statuses (the manual lists them).
inline constexpr int kNotFound = 1, kDamaged = 4, kCannotWrite = 5, kInTheWay = 10;

// Writes to a file descriptor; `err` keeps the reason of a failed write.
class FdSink final : public lha::ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(const void* data, std::size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : EIO;
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    int err = 0;

  private:
    int fd_;
};

class Extractor {
  public:
    // `root` is an open folder (kept open by the caller); `shownRoot` names it in messages.
    Extractor(int root, std::string shownRoot, bool force)
        : root_(root), shownRoot_(std::move(shownRoot)), force_(force) {}

    // Extracts the current entry of `reader`, whose header is `h`.
    void entry(lha::ArchiveReader& reader, const lha::EntryHeader& h);
    // Keeps the first failure's status.
    int code(int c) {
        if (code_ == 0) code_ = c;
        return code_;
    }
    int result() const { return code_; }

  private:
    int openFolder(const std::vector<std::string>& comps, std::size_t count,
                   const std::string& shown);
    int createFile(int dir, const std::string& name, const std::string& shown);

    int root_;
    std::string shownRoot_;
    bool force_;
    int code_ = 0;
};

}  // namespace lzh_tool
