#pragma once
// Canonical Huffman codes of at most 16 bits, as the -lh5- family transmits them: only the
// code lengths travel; shorter codes are numerically smaller, equal lengths go by symbol.

#include <cstdint>
#include <vector>

#include "platform/lha/bit_io.h"

namespace lha {

// Code lengths (0 = unused) for `freq`, limited to `maxLength` bits. The result is a complete
// code when two or more symbols are used; with one or none every length is 0 (the caller
// then sends the single-symbol form).
void buildCodeLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths);

// Canonical code values for `lengths`.
void buildCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes);

// Decodes symbols of one table. A table is either a single symbol (read with no bits) or a
// set of lengths; init() rejects over-subscribed lengths.
class HuffmanDecoder {
  public:
    void initSingle(int symbol);
    [[nodiscard]] bool init(const std::uint8_t* lengths, int count);
    // The next symbol, or -1 for a bit pattern no code has (incomplete table).
    int decode(BitReader& in) {
        int len;
        const int sym = decode(static_cast<std::uint64_t>(in.peek16()) << 48, len);
        in.skip(len);
        return sym;
    }
    // The symbol whose code starts at the top of `bits` (16 bits or more there) and the
    // length of its code; -1 for a pattern no code has.
    int decode(std::uint64_t bits, int& len) const {
        const std::uint16_t e = fast_[bits >> (64 - kFastBits)];
        if (e & kValid) {
            len = e & 0xF;
            return (e >> 4) & 0x3FF;
        }
        return decodeSlow(static_cast<std::uint32_t>(bits >> 48), len);
    }
    // The lookup table for a decoding loop of its own: the entry for the top kFastBits bits;
    // an entry of kLiteral or more is a literal, (entry >> 4) & 0xFF its byte and entry & 0xF
    // the length of its code. Any other entry goes through decode().
    static constexpr int kFastBits = 12;
    static constexpr std::uint16_t kLiteral = 0xC000;
    const std::uint16_t* table() const { return fast_; }

  private:
    // A table entry: kValid | (literal << 14) | (symbol << 4) | length; without kValid the
    // code is longer. A single-symbol table has entries of length 0.
    static constexpr std::uint16_t kValid = 0x8000;
    static std::uint16_t entry(int symbol, int length) {
        return static_cast<std::uint16_t>(kValid | (symbol < 256 ? 0x4000 : 0) | (symbol << 4) |
                                          length);
    }
    int decodeSlow(std::uint32_t bits, int& len) const;

    std::uint16_t fast_[1 << kFastBits];
    std::uint16_t countPerLength_[17];
    std::vector<std::uint16_t> sorted_;  // symbols in canonical order
};

}  // namespace lha
