#pragma once
// Extracting entries below a folder without ever writing outside it or through a symbolic
// link: every folder on the way is opened with no-follow from the target folder down (and
// made when missing), every file is created anew with no-follow (an existing one is replaced
// only with `force`, and never a link), and each file gets its time from the header. A file
// whose data turns out broken is removed again.

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/lha/archive_reader.h"

namespace lha {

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

// Statuses, in the archiver tool's numbering: 0 done, 4 damaged, 5 cannot write, 10 an
// existing file or a link in the way.
inline constexpr int kExtractDamaged = 4, kExtractCannotWrite = 5, kExtractInTheWay = 10;

class SafeExtractor {
  public:
    // `root` is an open folder (kept open by the caller); `shownRoot` names it in messages,
    // which go to `report` ("<path>: <why>").
    SafeExtractor(int root, std::string shownRoot, bool force,
                  std::function<void(const std::string&)> report)
        : root_(root),
          shownRoot_(std::move(shownRoot)),
          force_(force),
          report_(std::move(report)) {}

    // Extracts the current entry of `reader`, whose header is `h`, to its stored path below
    // the root, or to `asPath` (relative, '/' separated) when given. True when it was
    // written (or, for a folder, made).
    bool entry(ArchiveReader& reader, const EntryHeader& h, const std::string* asPath = nullptr);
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
    void say(const std::string& shown, const std::string& why) { report_(shown + ": " + why); }

    int root_;
    std::string shownRoot_;
    bool force_;
    std::function<void(const std::string&)> report_;
    int code_ = 0;
};

}  // namespace lha
