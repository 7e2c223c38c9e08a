#pragma once
// Block output of the -lh5- family encoder: collects the symbols of one block and, when it is
// full, writes the block (16-bit symbol count, T, C and P tables, symbols) with Huffman codes
// of at most 16 bits built from the block's own counts (docs/lzh-format.md, "compressed
// stream"), as zlib's trees.c does for deflate.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lha/bit_io.h"
#include "platform/lha/byte_io.h"
#include "platform/lha/encode_cost.h"
#include "platform/lha/lh_method.h"

namespace lha {

// Collects symbols of one block and writes the block when full.
class BlockWriter {
  public:
    BlockWriter(const LhParams& p, ByteSink& out, std::uint64_t giveUpAt, int blockSymbols)
        : p_(p), out_(out), giveUpAt_(giveUpAt), limit_(blockSymbols) {
        // A block's 256 KiB of symbols would be fresh pages for every file; the thread's
        // previous writer leaves them behind.
        syms_ = std::move(spare().syms);
        offs_ = std::move(spare().offs);
        if (std::vector<unsigned char>* v = out.vector()) {
            bits_.writeInto(*v);
            direct_ = true;
        }
        if (syms_.size() < static_cast<std::size_t>(limit_)) {
            syms_.resize(limit_);
            offs_.resize(limit_);
        }
    }
    ~BlockWriter() {
        spare().syms = std::move(syms_);
        spare().offs = std::move(offs_);
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    [[nodiscard]] bool literal(unsigned char c) {
        syms_[count_] = c;
        offs_[count_++] = 0;
        ++cFreq_[c];
        return full() ? flush() : true;
    }
    // Appends `n` literals.
    [[nodiscard]] bool literals(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min<std::size_t>(n, limit_ - count_);
            std::uint16_t* out = &syms_[count_];
            for (std::size_t k = 0; k < take; ++k) {
                out[k] = p[k];
                ++cFreq_[p[k]];
            }
            count_ += static_cast<int>(take);
            p += take;
            n -= take;
            if (full() && !flush()) return false;
        }
        return true;
    }
    [[nodiscard]] bool match(int length, unsigned offset) {
        int c = length - kMinMatch + 256;
        syms_[count_] = static_cast<std::uint16_t>(c);
        offs_[count_++] = static_cast<std::uint16_t>(offset);
        ++cFreq_[c];
        ++pFreq_[positionCode(offset)];
        return full() ? flush() : true;
    }
    // Writes the pending block (if any) and the final partial byte.
    [[nodiscard]] bool finish() {
        if (count_ > 0 && !flush()) return false;
        bits_.flushPartial();
        return emit();
    }
    // Bit costs of the last block's codes, the model the parser prices the next block with
    // (a symbol the last block did not use is priced as a long code).
    void costs(std::uint16_t* cCost, std::uint16_t* pCost) const {
        costsFromLengths(lastCLen_, lastPLen_, p_.np, cCost, pCost);
    }
    bool gaveUp() const { return gaveUp_; }
    bool writeFailed() const { return writeFailed_; }
    std::uint64_t written() const { return written_; }

  private:
    // The bit length of the offset: P symbol k covers offsets 2^(k-1) .. 2^k - 1.
    bool full() const { return count_ >= limit_; }
    bool flush();
    bool emit();
    void writeTableLengths(const std::uint8_t* len, int n, int countBits, bool zeroSkip);
    void writeCLengths();
    void countTFreq(std::uint32_t* tFreq) const;
    void writeSymbols(bool cCoded, const std::uint8_t* pLen, const std::uint16_t* pCode,
                      bool pCoded);

    const LhParams p_;
    ByteSink& out_;
    const std::uint64_t giveUpAt_;
    const int limit_;
    std::vector<std::uint16_t> syms_, offs_;  // the block's symbols and match offsets
    struct Spare {
        std::vector<std::uint16_t> syms, offs;
    };
    static Spare& spare() {
        thread_local Spare s;
        return s;
    }
    int count_ = 0;
    std::uint32_t cFreq_[kNumC] = {};
    std::uint32_t pFreq_[17] = {};
    std::uint8_t cLen_[kNumC] = {};
    std::uint16_t cCode_[kNumC] = {};
    std::uint8_t lastCLen_[kNumC] = {};
    std::uint8_t lastPLen_[17] = {};
    std::uint8_t tLen_[kNumT] = {};
    std::uint16_t tCode_[kNumT] = {};
    BitWriter bits_;
    std::uint64_t written_ = 0;
    bool gaveUp_ = false, writeFailed_ = false;
    bool direct_ = false;  // the bits go straight into the sink's vector
};

}  // namespace lha
