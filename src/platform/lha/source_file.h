#pragma once
// A file to pack, opened so that nothing on disk can make the archiver hang or leave the
// listed tree: no-block (a FIFO put in a file's place does not wait for a writer), no-follow
// (a link put in its place is not followed), and only a regular file is read.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/lha/byte_io.h"

namespace lha {

class SourceFile final : public ByteSource {
  public:
    enum class [[nodiscard]] Open{Ok, NotRegular, Failed};

    explicit SourceFile(const std::atomic<bool>* cancel = nullptr) : cancel_(cancel) {}
    ~SourceFile() override;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Ok: open, size() known. NotRegular: the path is no longer a regular file (`why` says
    // what it is). Failed: `why` is "cannot read <path>: <system's reason>".
    [[nodiscard]] Open open(const std::string& path, std::string& why);
    std::uint64_t size() const { return size_; }
    std::uint64_t bytesRead() const { return read_; }

    std::size_t read(void* buffer, std::size_t size) override;
    bool error() const override { return err_ != 0 || cancelled_; }
    bool cancelled() const { return cancelled_; }
    // "cannot read <path>: <reason>" after a read error.
    std::string errorText() const;
    // Back to the start (to store a file whose compressed form did not pay).
    [[nodiscard]] bool rewind();
    // Reading goes on from `offset` (a piece of a large file); false on a failure, which
    // errorText() then names.
    [[nodiscard]] bool seek(std::uint64_t offset);

  private:
    const std::atomic<bool>* cancel_;
    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0, read_ = 0;
    int err_ = 0;
    bool cancelled_ = false;
};

}  // namespace lha
