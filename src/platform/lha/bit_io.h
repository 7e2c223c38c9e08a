#pragma once
// Bit streams of the -lh5- family: fields are written and read most-significant bit first,
// the last byte is padded with zero bits, and a reader supplies zero bits past the end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lha/byte_io.h"

namespace lha {

class BitWriter {
  public:
    // Appends the low `count` bits of `value` (count <= 32).
    void put(std::uint32_t value, int count) {
        acc_ = (acc_ << count) | (value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1)));
        bits_ += count;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(static_cast<unsigned char>(acc_ >> bits_));
        }
    }
    // Pads the last partial byte with zero bits.
    void flushPartial() {
        if (bits_ > 0) put(0, 8 - bits_);
    }
    std::vector<unsigned char>& bytes() { return out_; }

  private:
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    std::vector<unsigned char> out_;
};

class BitReader {
  public:
    explicit BitReader(ByteSource& source) : source_(source) {}

    // The next 16 bits without consuming them.
    std::uint32_t peek16() {
        if (bits_ < 16) refill();
        return static_cast<std::uint32_t>(acc_ >> (bits_ - 16)) & 0xFFFF;
    }
    void skip(int count) { bits_ -= count; }
    std::uint32_t get(int count) {  // count <= 16
        if (count == 0) return 0;
        if (bits_ < count) refill();
        bits_ -= count;
        return static_cast<std::uint32_t>(acc_ >> bits_) & ((1u << count) - 1);
    }
    // Zero bytes supplied after the data ran out; a little is normal at the end of a stream.
    std::uint64_t overrun() const { return overrun_; }
    bool sourceError() const { return source_.error(); }

  private:
    void refill();

    ByteSource& source_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    unsigned char buf_[4096];
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t overrun_ = 0;
};

inline void BitReader::refill() {
    while (bits_ <= 56) {
        if (pos_ == end_) {
            end_ = source_.read(buf_, sizeof buf_);
            pos_ = 0;
            if (end_ == 0) {
                acc_ <<= 8;
                bits_ += 8;
                ++overrun_;
                continue;
            }
        }
        acc_ = (acc_ << 8) | buf_[pos_++];
        bits_ += 8;
    }
}

}  // namespace lha
