#pragma once
// Checking a new archive before it takes its name. Every entry is checked once: an entry
// compressed in memory was decoded with its CRC checked by the thread that made it, and a
// kept entry of "u" was decoded when the old archive was checked; for those the read-back
// compares the bytes in the file with a digest of the checked bytes. Any other entry is
// decoded here with its CRC checked. Every header is parsed with its CRC checked.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/lha/archive_reader.h"
#include "platform/lha/byte_io.h"
#include "platform/lha/lh_method.h"

namespace lha {

// A 64-bit fingerprint of a byte sequence, the same however it is cut into writes: proves
// that an entry reached the file as it was checked in memory. Guards against damage on the
// way to the file, not against a forger.
class Digest final : public ByteSink {
  public:
    bool write(const void* data, std::size_t size) override;
    [[nodiscard]] std::uint64_t value() const;

  private:
    static std::uint64_t step(std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15u;
        return h ^ (h >> 29);
    }
    void addByte(unsigned char c);
    void mix(std::uint64_t w);
    // Word i goes to lane i % 4: four chains of multiplications run side by side.
    std::uint64_t lanes_[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                               0x082EFA98EC4E6C89u};
    std::uint64_t words_ = 0, pending_ = 0, total_ = 0;
    unsigned fill_ = 0;
};

// Decodes a compressed form in memory: true when it gives back `size` bytes with `crc`.
[[nodiscard]] bool decodesTo(Method method, const ByteBuffer& packed, std::uint64_t size,
                             std::uint16_t crc);
// The same for a piece of a stream that follows `history`.
[[nodiscard]] bool pieceDecodesTo(Method method, const ByteBuffer& packed, std::uint64_t size,
                                  std::uint16_t crc, const unsigned char* history,
                                  std::size_t historySize);

// Reads the new archive back while it grows: the writer reports each complete entry and,
// now and then, how far the file holds them; a thread of the read-back's own (start())
// verifies those, so that decoding a large entry never holds up the writing. finish()
// checks the rest and the end.
class ReadBack {
  public:
    explicit ReadBack(const std::string& path);
    ~ReadBack();  // stops the thread
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // From now on complete entries are checked on a thread of their own.
    void start();
    // The thread found a fault (lastError() names it once finish() returned).
    [[nodiscard]] bool failed() const { return failed_.load(); }

    // An entry written, ending at `end`; `checked` is the digest of its header and data when
    // they were already checked. True when the thread is due to be given the entries: the
    // writer then brings them into the file and calls readable(). (Waking the thread costs a
    // switch on both sides, a write a system call: with many small entries, a batch at a time.)
    [[nodiscard]] bool written(off_t end, std::optional<std::uint64_t> checked = std::nullopt);
    // The same for an entry whose data was checked piece by piece and whose header was
    // written last: its header's bytes and the digest of its data.
    [[nodiscard]] bool written(off_t end, std::string header, std::uint64_t dataDigest);
    // The file holds every entry before `end`.
    void readable(off_t end);
    // The end of the archive, in the file (the end marker follows the last entry).
    void ended(off_t end);
    // Checks the rest; true when exactly `expected` entries and the end marker were read.
    [[nodiscard]] bool finish(std::size_t expected, std::string& error);
    const std::string& lastError() const {
        return mismatch_.empty() ? reader_.lastError() : mismatch_;
    }

  private:
    bool step();  // the next entry
    bool check();
    void run();
    struct Expected;
    bool add(off_t end, Expected e);

    // Reads the file through a buffer, which is filled only from bytes before the limit
    // (what the file is known to hold for good); a read beyond it goes to the file directly.
    class PreadSource final : public ByteSource {
      public:
        explicit PreadSource(int fd) : fd_(fd), buf_(64 * 1024) {}
        std::size_t read(void* buffer, std::size_t size) override;
        bool error() const override { return error_; }
        off_t offset() const { return offset_; }
        void setLimit(off_t limit) { limit_ = limit; }

      private:
        int fd_;
        off_t offset_ = 0, limit_ = 0;
        std::vector<unsigned char> buf_;
        std::size_t at_ = 0, filled_ = 0;  // buf_[at_, filled_) are the bytes from offset_
        bool error_ = false;
    };

    int fd_;
    PreadSource src_;
    ArchiveReader reader_{src_};
    off_t readable_ = 0;  // the file holds the entries before this
    std::size_t entries_ = 0;
    // What each entry written is checked against, in order: nothing (decoded here), the
    // digest of its header and data, or its header and the digest of its data.
    struct Expected {
        std::optional<std::uint64_t> digest;
        bool split = false;
        std::string header;
    };
    std::vector<Expected> expected_;
    std::string mismatch_;
    // Between the writer and the thread: readable_, expected_, ended_, stop_.
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool ended_ = false, stop_ = false;
    off_t wokenAt_ = 0;             // the end of the entries last given to the thread
    std::size_t wokenEntries_ = 0;  // expected_.size() then
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace lha
