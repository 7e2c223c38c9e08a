#pragma once
// Bit streams of the -lh5- family: fields are written and read most-significant bit first,
// the last byte is padded with zero bits, and a reader supplies zero bits past the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/lha/byte_io.h"

namespace lha {

class BitWriter {
  public:
    // Appends the low `count` bits of `value` (count <= 32).
    void put(std::uint32_t value, int count) {
        acc_ = (acc_ << count) | (value & ((std::uint64_t(1) << count) - 1));
        bits_ += count;
        if (bits_ >= 32) {
            bits_ -= 32;
            const std::uint32_t word = static_cast<std::uint32_t>(acc_ >> bits_);
            if (out_.size() - used_ < 4) out_.resize(out_.size() * 2 + 4096);
            unsigned char* p = out_.data() + used_;
            p[0] = static_cast<unsigned char>(word >> 24);
            p[1] = static_cast<unsigned char>(word >> 16);
            p[2] = static_cast<unsigned char>(word >> 8);
            p[3] = static_cast<unsigned char>(word);
            used_ += 4;
        }
    }
    // Pads the last partial byte with zero bits and moves whole bytes out.
    void flushPartial() {
        if (bits_ % 8) put(0, 8 - bits_ % 8);
        while (bits_ >= 8) {
            bits_ -= 8;
            if (out_.size() == used_) out_.resize(out_.size() * 2 + 4096);
            out_[used_++] = static_cast<unsigned char>(acc_ >> bits_);
        }
    }
    // The whole bytes written so far (bits still in the accumulator are not included).
    const unsigned char* data() const { return out_.data(); }
    std::size_t size() const { return used_; }
    void clear() { used_ = 0; }

  private:
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    std::vector<unsigned char> out_;
    std::size_t used_ = 0;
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
    if (end_ - pos_ >= 8) {
        // Whole bytes at once while the buffer has eight: as many as fit beside the bits kept.
        const int take = (64 - bits_) >> 3;
        std::uint64_t v;
        std::memcpy(&v, buf_ + pos_, 8);
        v = __builtin_bswap64(
            v);  // the stream is most-significant bit first; this target is little-endian
        acc_ = (take == 8 ? 0 : acc_ << (take * 8)) | (v >> (64 - take * 8));
        pos_ += take;
        bits_ += take * 8;
        return;
    }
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
