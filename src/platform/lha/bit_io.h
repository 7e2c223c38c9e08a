#pragma once
// Bit streams of the -lh5- family: fields are written and read most-significant bit first,
// the last byte is padded with zero bits, and a reader supplies zero bits past the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/lha/byte_io.h"

namespace lha {

// Writes into a buffer of its own, or straight into a vector that is the final output
// (writeInto), which spares copying every compressed byte once more.
//
// Pending bits sit in the low end of a 64-bit word; a flush stores all eight bytes of it
// (most significant first) and advances by the whole bytes only, so at most 7 bits stay
// pending and 57 more may be put before the next flush. The buffer keeps 8 bytes of room
// past its end for that store.
class BitWriter {
  public:
    BitWriter() = default;
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;
    ~BitWriter() { settle(); }

    // From now on bytes are appended to `target`, after what it holds.
    void writeInto(ByteBuffer& target) {
        settle();
        out_ = &target;
        base_ = used_ = target.size();
    }
    // Appends the low `count` bits of `value` (count <= 32).
    void put(std::uint32_t value, int count) {
        reserve(8);
        Cursor c = open();
        c.put(value & ((std::uint64_t(1) << count) - 1), count);
        c.flush();
        close(c);
    }
    // Room for `bytes` more bytes of output beyond what is written, so that a cursor may put
    // that many bytes' worth of bits without a check.
    void reserve(std::size_t bytes) {
        if (out_->size() - used_ < bytes + 16)
            out_->resize(used_ + bytes + 16 + (out_ == &own_ ? out_->size() / 2 + 4096 : 0));
    }
    // The writer's state for a loop to keep in registers (the compiler must assume that each
    // byte stored may change the writer's fields): take it with open() after reserve(), put
    // with it, hand it back with close() before any other call.
    struct Cursor {
        std::uint64_t acc;  // the pending bits in its low `bits` bits
        int bits;
        unsigned char* p;
        // Adds a value below 2^count; at most 57 bits may be put between flushes.
        void put(std::uint64_t value, int count) {
            acc = (acc << count) | value;
            bits += count;
        }
        // Stores the whole bytes; up to 7 bits stay pending.
        void flush() {
            const std::uint64_t word = __builtin_bswap64((acc << (63 - bits)) << 1);
            std::memcpy(p, &word, 8);
            p += bits >> 3;
            bits &= 7;
        }
    };
    Cursor open() { return {acc_, bits_, out_->data() + used_}; }
    void close(const Cursor& c) {
        acc_ = c.acc;
        bits_ = c.bits;
        used_ = static_cast<std::size_t>(c.p - out_->data());
    }
    // Bits written after the last whole byte (0..7).
    int pendingBits() const { return bits_; }
    // Pads the last partial byte with zero bits, which makes it whole.
    void flushPartial() {
        if (bits_ % 8) put(0, 8 - bits_ % 8);
    }
    // The whole bytes written since the last clear() (bits still pending are not included).
    const unsigned char* data() const { return out_->data() + base_; }
    std::size_t size() const { return used_ - base_; }
    // Done with the bytes written so far: the own buffer is emptied, a target keeps them.
    void clear() {
        if (out_ == &own_)
            used_ = 0;
        else
            base_ = used_;
    }

    // Forgets the bytes written since the last clear().
    void drop() { used_ = base_; }

  private:
    // A target holds exactly the bytes written (reserve() may have grown it further).
    void settle() {
        if (out_ != &own_) out_->resize(used_);
    }

    std::uint64_t acc_ = 0;
    int bits_ = 0;
    ByteBuffer own_;
    ByteBuffer* out_ = &own_;
    std::size_t base_ = 0, used_ = 0;
};

// Joins bit strings written most-significant bit first (the pieces of one stream, each with
// its last byte padded) into one: each is appended right after the bits before it. Whole
// bytes go to `emit(const unsigned char*, std::size_t)`, which returns false to stop; up to 7
// bits wait for the next piece or finish().
class BitJoiner {
  public:
    template <class Emit>
    [[nodiscard]] bool append(const unsigned char* p, std::uint64_t bits, Emit&& emit) {
        std::uint64_t whole = bits / 8;
        const int rest = static_cast<int>(bits % 8);
        if (n_ == 0) {
            if (whole > 0 && !emit(p, static_cast<std::size_t>(whole))) return false;
            p += whole;
        } else {
            unsigned char out[8192];
            while (whole > 0) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(whole, sizeof out));
                std::size_t i = 0;
                for (; i + 8 <= take; i += 8) {
                    std::uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    w = __builtin_bswap64(w);
                    const std::uint64_t o =
                        __builtin_bswap64((std::uint64_t{carry_} << 56) | (w >> n_));
                    std::memcpy(out + i, &o, 8);
                    carry_ = static_cast<unsigned>((w << (8 - n_)) & 0xFF);
                }
                for (; i < take; ++i) {
                    out[i] = static_cast<unsigned char>(carry_ | (p[i] >> n_));
                    carry_ = (static_cast<unsigned>(p[i]) << (8 - n_)) & 0xFF;
                }
                if (!emit(out, take)) return false;
                p += take;
                whole -= take;
            }
        }
        if (rest > 0) {
            // The top `rest` bits of the last byte, after the n_ waiting ones.
            const unsigned top = *p & (0xFF00u >> rest) & 0xFF;
            const unsigned both = (carry_ << 8) | (top << (8 - n_));
            n_ += rest;
            if (n_ >= 8) {
                const unsigned char byte = static_cast<unsigned char>(both >> 8);
                if (!emit(&byte, 1)) return false;
                n_ -= 8;
                carry_ = both & 0xFF;
            } else {
                carry_ = both >> 8;
            }
        }
        return true;
    }
    // The waiting bits, padded with zeros to a whole byte.
    template <class Emit>
    [[nodiscard]] bool finish(Emit&& emit) {
        if (n_ == 0) return true;
        const unsigned char byte = static_cast<unsigned char>(carry_);
        n_ = 0;
        carry_ = 0;
        return emit(&byte, 1);
    }

  private:
    unsigned carry_ = 0;  // the waiting bits, from the top of a byte down
    int n_ = 0;           // how many wait (0..7)
};

// Bits are kept left-aligned in a 64-bit word: the next bit to read is the top one.
class BitReader {
  public:
    explicit BitReader(ByteSource& source) : source_(source) {}

    // The next 16 bits without consuming them.
    std::uint32_t peek16() {
        if (bits_ < 16) refill();
        return static_cast<std::uint32_t>(acc_ >> 48);
    }
    void skip(int count) {
        acc_ <<= count;
        bits_ -= count;
    }
    std::uint32_t get(int count) {  // count <= 16
        if (count == 0) return 0;
        if (bits_ < count) refill();
        const auto v = static_cast<std::uint32_t>(acc_ >> (64 - count));
        skip(count);
        return v;
    }
    // Zero bytes supplied after the data ran out; a little is normal at the end of a stream.
    std::uint64_t overrun() const { return overrun_; }
    bool sourceError() const { return source_.error(); }

    // The reader's state for a decoding loop to keep in registers (the compiler must assume
    // that each byte the loop writes may change the reader's fields): take it with save(),
    // hand it back with restore() before any other call.
    struct Window {
        std::uint64_t acc;
        int bits;
        const unsigned char* p;
        const unsigned char* end;
        // At least 48 bits; false when the buffer runs low (then restore and refill()).
        bool top() {
            if (bits >= 48) return true;
            if (end - p < 8) return false;
            acc |= load(p) >> bits;
            p += (63 - bits) >> 3;
            bits |= 56;
            return true;
        }
        void skip(int count) {
            acc <<= count;
            bits -= count;
        }
    };
    Window save() const { return {acc_, bits_, buf_ + pos_, buf_ + end_}; }
    void restore(const Window& w) {
        acc_ = w.acc;
        bits_ = w.bits;
        pos_ = static_cast<std::size_t>(w.p - buf_);
    }
    // Fills the word to at least 56 bits (zero bits past the end of the data).
    void refill();

  private:
    // Eight bytes as a most-significant-first word (this target is little-endian).
    static std::uint64_t load(const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }

    ByteSource& source_;
    // Below the counted bits the word may hold copies of the bytes that follow; filling
    // ORs the same values over them.
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    unsigned char buf_[16384];
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t overrun_ = 0;
};

inline void BitReader::refill() {
    if (end_ - pos_ >= 8) {
        acc_ |= load(buf_ + pos_) >> bits_;
        pos_ += (63 - bits_) >> 3;
        bits_ |= 56;
        return;
    }
    while (bits_ <= 56) {
        if (pos_ == end_) {
            end_ = source_.read(buf_, sizeof buf_);
            pos_ = 0;
            if (end_ == 0) {
                bits_ += 8;
                ++overrun_;
                continue;
            }
        }
        acc_ |= std::uint64_t{buf_[pos_++]} << (56 - bits_);
        bits_ += 8;
    }
}

}  // namespace lha
