#pragma once
// Block output of the -lh5- family encoder: collects the symbols of one block and, when it is
// full, writes the block (16-bit symbol count, T, C and P tables, symbols) with Huffman codes
// of at most 16 bits built from the block's own counts (docs/lzh-format.md, "Data").
//
// A block is kept as its literal bytes in order plus one record per match (how many literals
// come before it), not as one entry per symbol: literals arrive in runs, straight from the
// source, and a run is copied and later coded in a tight loop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/lha/bit_io.h"
#include "platform/lha/byte_io.h"
#include "platform/lha/lh_method.h"

namespace lha {

// The P symbol of a match offset (distance - 1): its bit length; symbol k covers offsets
// 2^(k-1) .. 2^k - 1 and is followed by k - 1 extra bits.
inline int positionCode(unsigned offset) {
    return offset ? 32 - __builtin_clz(offset) : 0;
}

class BlockWriter {
  public:
    // Symbols are collected `blockSymbols` (1..65535) at a time and then written as one
    // block, or, where that is estimated to come out smaller, as several: the collected
    // symbols are cut into parts of about `partSymbols` (0: never cut), and neighbouring
    // parts whose statistics differ get blocks of their own.
    BlockWriter(const LhParams& p, ByteSink& out, std::uint64_t giveUpAt, int blockSymbols,
                int partSymbols = 0);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Appends the `n` literals at `p`.
    [[nodiscard]] bool literals(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min<std::size_t>(n, limit_ - symbols());
            std::memcpy(&lits_[litCount_], p, take);
            litCount_ += static_cast<int>(take);
            p += take;
            n -= take;
            if (full() && !flush()) return false;
        }
        return true;
    }
    // Appends a match of `length` (kMinMatch..kMaxMatch) at `offset` (distance - 1).
    [[nodiscard]] bool match(int length, unsigned offset) {
        seqs_[seqCount_++] = {static_cast<std::uint16_t>(litCount_ - litsBefore_),
                              static_cast<std::uint16_t>(offset),
                              static_cast<std::uint8_t>(length - kMinMatch),
                              static_cast<std::uint8_t>(positionCode(offset))};
        litsBefore_ = litCount_;
        ++cFreq_[length - kMinMatch + 256];
        ++pFreq_[positionCode(offset)];
        return full() ? flush() : true;
    }
    // Writes the pending block (if any) and the final partial byte.
    [[nodiscard]] bool finish() {
        if (symbols() > 0 && !flush()) return false;
        bits_.flushPartial();
        return emit();
    }
    // The same for a piece whose bits will be joined to the next piece's: `tailBits` gets
    // how many bits of the last byte are data (0: all eight).
    [[nodiscard]] bool finishPiece(int& tailBits) {
        if (symbols() > 0 && !flush()) return false;
        tailBits = bits_.pendingBits();
        bits_.flushPartial();
        return emit();
    }
    // Whether the collected symbols may go out as several blocks (see the constructor).
    void allowCuts(bool on) { cuts_ = on; }
    bool gaveUp() const { return gaveUp_; }
    bool writeFailed() const { return writeFailed_; }
    std::uint64_t written() const { return written_; }

  private:
    // One match and the literals between the previous symbol of this kind and it.
    struct Seq {
        std::uint16_t literalsBefore;
        std::uint16_t offset;
        std::uint8_t length;  // - kMinMatch
        std::uint8_t pCode;
    };

    // A run of the collected symbols: the matches before `seqEnd` and the literals before
    // `litEnd` that follow the previous part.
    struct Part {
        int seqEnd, litEnd;
    };
    // Symbol counts of a part or run of parts: C table, then P table.
    static constexpr int kHist = kNumC + 17;

    int symbols() const { return litCount_ + seqCount_; }
    bool full() const { return symbols() >= limit_; }
    bool flush();
    int cutParts();
    void chooseBlocks(int parts, std::vector<int>& ends);
    double estimateBits(const std::uint32_t* hist) const;
    void listBins(int parts);
    bool writeBlock(int seqFrom, int seqEnd, int litFrom, int litEnd);
    bool emit();
    void countLiterals(int from, int to, std::uint32_t* freq) const;
    void writeTableLengths(const std::uint8_t* len, int n, int countBits, bool zeroSkip);
    void writeCLengths();
    void countTFreq(std::uint32_t* tFreq) const;
    void writeSymbols(int seqFrom, int seqEnd, int litFrom, int litEnd, bool cCoded,
                      const std::uint8_t* pLen, const std::uint16_t* pCode, bool pCoded);

    const LhParams p_;
    ByteSink& out_;
    const std::uint64_t giveUpAt_;
    const int limit_;
    const int partSymbols_;
    bool cuts_ = true;
    using Seqs = std::vector<Seq, DefaultInitAllocator<Seq>>;
    // The buffers are kept by the thread for its next writer: fresh ones for every file would
    // cost a page fault per 4 KiB touched. Growing them leaves the new room untouched.
    struct Spare {
        ByteBuffer lits;
        Seqs seqs;
    };
    static Spare& spare();
    ByteBuffer lits_;
    Seqs seqs_;
    int litCount_ = 0, seqCount_ = 0;
    int litsBefore_ = 0;  // literals of the block before its last match
    std::vector<Part> parts_;
    std::vector<std::uint32_t> hist_;  // kHist counts per part
    std::vector<std::uint32_t> cBins_, pBins_;
    std::vector<int> ends_;  // of the blocks chosen, in parts
    // The matches collected (when the symbols go out as one block, the literals are added),
    // or, while a block cut from parts is written, that block's symbols.
    std::uint32_t cFreq_[kNumC] = {};
    std::uint32_t pFreq_[17] = {};
    std::uint8_t cLen_[kNumC] = {};
    std::uint16_t cCode_[kNumC] = {};
    std::uint8_t tLen_[kNumT] = {};
    std::uint16_t tCode_[kNumT] = {};
    BitWriter bits_;
    std::uint64_t written_ = 0;
    bool gaveUp_ = false, writeFailed_ = false;
    bool direct_ = false;  // the bits go straight into the sink's vector
};

}  // namespace lha
