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
        if (single_ >= 0) return single_;
        std::uint32_t bits = in.peek16();
        std::uint16_t e = fast_[bits >> (16 - kFastBits)];
        if (e) {
            in.skip(e >> 10);
            return e & 0x3FF;
        }
        return decodeSlow(in, bits);
    }

  private:
    static constexpr int kFastBits = 10;
    int decodeSlow(BitReader& in, std::uint32_t bits);

    int single_ = -1;
    std::uint16_t fast_[1 << kFastBits];  // (length << 10) | symbol; 0 = longer code
    std::uint16_t countPerLength_[17];
    std::vector<std::uint16_t> sorted_;  // symbols in canonical order
};

}  // namespace lha
