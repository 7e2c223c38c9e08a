#pragma once
// -lh5-/-lh6-/-lh7- decompression of one entry, pulled in pieces.

#include <cstdint>
#include <memory>

#include "platform/lha/byte_io.h"
#include "platform/lha/lh_method.h"

namespace lha {

class LhDecoder {
  public:
    // `in` supplies the entry's compressed bytes (and nothing after them); the decoder stops
    // after `originalSize` bytes. Memory: a 128 KiB ring and the tables, whatever the size.
    LhDecoder(Method method, ByteSource& in, std::uint64_t originalSize);
    // The same for a piece of a stream: matches reach back into `history`, the bytes before
    // the piece (at most one window of them).
    LhDecoder(Method method, ByteSource& in, std::uint64_t originalSize,
              const unsigned char* history, std::size_t historySize);
    ~LhDecoder();
    LhDecoder(const LhDecoder&) = delete;
    LhDecoder& operator=(const LhDecoder&) = delete;

    // Up to `size` decoded bytes; 0 at the end or on corrupt data (see failed()).
    [[nodiscard]] std::size_t read(unsigned char* out, std::size_t size);
    // The next decoded bytes (up to `max`) where they lie: `data` points into the decoder and
    // stays valid until the next call. 0 at the end or on corrupt data.
    [[nodiscard]] std::size_t next(const unsigned char*& data, std::size_t max);
    bool failed() const;

    static constexpr std::size_t kRing = 1u << 17;  // at least twice the largest window

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace lha
