// LZ77 + Huffman encoder of the -lh5- family. Match finding (this file's MatchFinder) is kept
// apart from block output (BlockWriter): hash chains over 3-byte prefixes, the longest match
// within the window, and one-step lazy evaluation (a literal is sent when the next position
// starts a longer match), as in zlib's deflate.c and LHa's slide.c. Each block carries its own
// T, C and P tables (format: lha-format notes, "compressed stream"); code lengths are limited
// to 16 bits.
#include "platform/lha/lh_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/lha/bit_io.h"
#include "platform/lha/crc16.h"
#include "platform/lha/huffman.h"

namespace lha {
namespace {

// Collects symbols of one block and writes the block when full.
class BlockWriter {
  public:
    BlockWriter(const LhParams& p, ByteSink& out, std::uint64_t giveUpAt, int blockSymbols)
        : p_(p), out_(out), giveUpAt_(giveUpAt), limit_(blockSymbols) {
        // A block's 256 KiB of symbols would be fresh pages for every file; the thread's
        // previous writer leaves them behind.
        syms_ = std::move(spare().syms);
        offs_ = std::move(spare().offs);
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

    bool literal(unsigned char c) {
        syms_[count_] = c;
        offs_[count_++] = 0;
        ++cFreq_[c];
        return full() ? flush() : true;
    }
    bool match(int length, unsigned offset) {
        int c = length - kMinMatch + 256;
        syms_[count_] = static_cast<std::uint16_t>(c);
        offs_[count_++] = static_cast<std::uint16_t>(offset);
        ++cFreq_[c];
        ++pFreq_[positionCode(offset)];
        return full() ? flush() : true;
    }
    // Writes the pending block (if any) and the final partial byte.
    bool finish() {
        if (count_ > 0 && !flush()) return false;
        bits_.flushPartial();
        return emit();
    }
    // Bit costs of the last block's codes, the model the parser prices the next block with
    // (a symbol the last block did not use is priced as a long code).
    void costs(std::uint16_t* cCost, std::uint16_t* pCost) const {
        for (int i = 0; i < kNumC; ++i) cCost[i] = lastCLen_[i] ? lastCLen_[i] : 14;
        for (int k = 0; k < p_.np; ++k)
            pCost[k] =
                static_cast<std::uint16_t>((lastPLen_[k] ? lastPLen_[k] : 8) + (k > 1 ? k - 1 : 0));
    }
    bool gaveUp() const { return gaveUp_; }
    bool writeFailed() const { return writeFailed_; }
    std::uint64_t written() const { return written_; }

  private:
    // The bit length of the offset: P symbol k covers offsets 2^(k-1) .. 2^k - 1.
    static int positionCode(unsigned offset) { return offset ? 32 - __builtin_clz(offset) : 0; }
    bool full() const { return count_ >= limit_; }
    bool flush();
    bool emit();
    void writeTableLengths(const std::uint8_t* len, int n, int countBits, bool zeroSkip);
    void writeCLengths();
    void countTFreq(std::uint32_t* tFreq) const;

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
};

void BlockWriter::countTFreq(std::uint32_t* tFreq) const {
    int n = kNumC;
    while (n > 0 && cLen_[n - 1] == 0) --n;
    for (int i = 0; i < n;) {
        int len = cLen_[i++];
        if (len != 0) {
            ++tFreq[len + 2];
            continue;
        }
        int run = 1;
        while (i < n && cLen_[i] == 0) ++i, ++run;
        if (run <= 2)
            tFreq[0] += run;
        else if (run <= 18)
            ++tFreq[1];
        else if (run == 19)
            ++tFreq[0], ++tFreq[1];
        else
            ++tFreq[2];
    }
}

void BlockWriter::writeTableLengths(const std::uint8_t* len, int n, int countBits, bool zeroSkip) {
    int k = n;
    while (k > 0 && len[k - 1] == 0) --k;
    bits_.put(k, countBits);
    for (int i = 0; i < k;) {
        int l = len[i++];
        if (l <= 6)
            bits_.put(l, 3);
        else
            bits_.put((1u << (l - 3)) - 2, l - 3);  // 111, then l-7 one-bits, then a zero
        if (zeroSkip && i == 3) {
            // Up to three zero lengths after the third may be skipped; never past the count.
            while (i < 6 && i < k && len[i] == 0) ++i;
            bits_.put(i - 3, 2);
        }
    }
}

void BlockWriter::writeCLengths() {
    int n = kNumC;
    while (n > 0 && cLen_[n - 1] == 0) --n;
    bits_.put(n, kCBits);
    auto putT = [&](int sym) { bits_.put(tCode_[sym], tLen_[sym]); };
    for (int i = 0; i < n;) {
        int len = cLen_[i++];
        if (len != 0) {
            putT(len + 2);
            continue;
        }
        int run = 1;
        while (i < n && cLen_[i] == 0) ++i, ++run;
        if (run <= 2) {
            for (int k = 0; k < run; ++k) putT(0);
        } else if (run <= 18) {
            putT(1);
            bits_.put(run - 3, 4);
        } else if (run == 19) {
            putT(0);
            putT(1);
            bits_.put(15, 4);
        } else {
            putT(2);
            bits_.put(run - 20, kCBits);
        }
    }
}

bool BlockWriter::flush() {
    bits_.put(static_cast<std::uint32_t>(count_), 16);
    buildCodeLengths(cFreq_, kNumC, kMaxCodeLength, cLen_);
    int usedC = 0, onlyC = 0;
    for (int i = 0; i < kNumC; ++i)
        if (cFreq_[i]) ++usedC, onlyC = i;
    if (usedC > 1) {
        std::uint32_t tFreq[kNumT] = {};
        countTFreq(tFreq);
        buildCodeLengths(tFreq, kNumT, kMaxCodeLength, tLen_);
        int usedT = 0, onlyT = 0;
        for (int i = 0; i < kNumT; ++i)
            if (tFreq[i]) ++usedT, onlyT = i;
        if (usedT > 1) {
            buildCodes(tLen_, kNumT, tCode_);
            writeTableLengths(tLen_, kNumT, kTBits, true);
        } else {
            std::memset(tLen_, 0, sizeof tLen_);  // a single T symbol is sent with no bits
            bits_.put(0, kTBits);
            bits_.put(onlyT, kTBits);
        }
        buildCodes(cLen_, kNumC, cCode_);
        writeCLengths();
    } else {
        bits_.put(0, kTBits);
        bits_.put(0, kTBits);
        bits_.put(0, kCBits);
        bits_.put(onlyC, kCBits);
    }

    std::uint8_t pLen[17];
    std::uint16_t pCode[17];
    buildCodeLengths(pFreq_, p_.np, kMaxCodeLength, pLen);
    int usedP = 0, onlyP = 0;
    for (int i = 0; i < p_.np; ++i)
        if (pFreq_[i]) ++usedP, onlyP = i;
    if (usedP > 1) {
        buildCodes(pLen, p_.np, pCode);
        writeTableLengths(pLen, p_.np, p_.pBits, false);
    } else {
        bits_.put(0, p_.pBits);
        bits_.put(onlyP, p_.pBits);
    }

    for (int i = 0; i < kNumC; ++i) lastCLen_[i] = usedC > 1 ? cLen_[i] : (cFreq_[i] ? 1 : 0);
    for (int k = 0; k < p_.np; ++k) lastPLen_[k] = usedP > 1 ? pLen[k] : (pFreq_[k] ? 1 : 0);
    for (int i = 0; i < count_; ++i) {
        int c = syms_[i];
        if (usedC > 1) bits_.put(cCode_[c], cLen_[c]);
        if (c < 256) continue;
        unsigned off = offs_[i];
        int k = positionCode(off);
        if (usedP > 1) bits_.put(pCode[k], pLen[k]);
        if (k > 1) bits_.put(off, k - 1);  // the bits below the leading one
    }
    count_ = 0;
    std::memset(cFreq_, 0, sizeof cFreq_);
    std::memset(pFreq_, 0, sizeof pFreq_);
    return emit();
}

bool BlockWriter::emit() {
    // Up to 31 bits may wait in the writer's accumulator; they follow with the next block.
    if (written_ + bits_.size() >= giveUpAt_) {
        gaveUp_ = true;
        return false;
    }
    if (!out_.write(bits_.data(), bits_.size())) {
        writeFailed_ = true;
        return false;
    }
    written_ += bits_.size();
    bits_.clear();
    return true;
}

// Length of the common prefix of a and b, at most `limit`; eight bytes at a time (the
// first differing byte is the lowest set byte of the XOR on this little-endian target).
inline int matchLength(const unsigned char* a, const unsigned char* b, int limit) {
    int len = 0;
    while (len + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (std::uint64_t diff = x ^ y) return len + (__builtin_ctzll(diff) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// Sliding window over the source with hash chains; positions are stream offsets.
class MatchFinder {
  public:
    MatchFinder(const LhParams& p, ByteSource& in, const EncoderTuning& t)
        : in_(in), window_(1u << p.dictBits), t_(t), buf_(takeSpare()) {
        // The buffers of the thread's previous stream are reused (fresh ones for every file
        // would cost a page fault per 4 KiB); the chains are cleared so output never depends
        // on what was compressed before.
        buf_.resize(window_ + kReadAhead + kMaxMatch);
        head_.assign(1u << kHashBits, 0);
        prev_.assign(window_, 0);
    }
    ~MatchFinder() { spare() = std::move(buf_); }

    // Makes at least `ahead` bytes (<= kReadAhead) visible from `pos` unless the stream ends first.
    bool fill(std::uint64_t pos, std::size_t ahead = kMaxMatch + 1);
    static constexpr std::size_t kReadAhead = 128 * 1024;
    std::uint64_t end() const { return end_; }
    unsigned char at(std::uint64_t pos) const { return buf_[pos - base_]; }
    void insert(std::uint64_t pos);
    // Longest match for `pos` (already inserted) longer than `better`; length 0 if none.
    int longest(std::uint64_t pos, int better, unsigned& distance) const;
    std::uint16_t crc() const { return crc_; }
    // Text mode: chains over 4-byte prefixes (a 3-byte chain in text is mostly candidates
    // that match three bytes and no more) and a table of the last position of each 3-byte
    // prefix for the short matches; a quarter fewer instructions on text for 0.3 % more
    // output, which pricing each chunk by its own statistics wins back. Binary data (PDF streams)
    // keeps the 3-byte chains: there the table costs time and the short matches count.
    // Set before the first insert().
    void setTextMode(bool on, int maxChain) {
        text_ = on;
        maxChain_ = maxChain;
        if (on) head3_.assign(1u << kHash3Bits, 0);
    }

  private:
    static constexpr int kHashBits = 15;
    static constexpr int kHash3Bits = 12;
    unsigned hashAt(std::uint64_t pos) const {
        const unsigned char* s = &buf_[pos - base_];
        std::uint32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
        if (text_) v |= static_cast<std::uint32_t>(s[3]) << 24;  // only with 4 bytes left
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    unsigned hash3At(std::uint64_t pos) const {
        const unsigned char* s = &buf_[pos - base_];
        std::uint32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
        return (v * 2654435761u) >> (32 - kHash3Bits);
    }

    ByteSource& in_;
    const std::uint32_t window_;
    const EncoderTuning t_;
    static std::vector<unsigned char>& spare() {
        thread_local std::vector<unsigned char> buffer;
        return buffer;
    }
    static std::vector<unsigned char> takeSpare() { return std::move(spare()); }

    std::vector<unsigned char> buf_;
    std::uint64_t base_ = 0, end_ = 0;  // stream offsets of buf_[0] and of the end of data
    bool eof_ = false;
    // Stream offset + 1; 0 = none. Kept per thread like the buffer.
    static std::vector<std::uint32_t>& chains(int which) {
        thread_local std::vector<std::uint32_t> v[2];
        return v[which];
    }
    std::vector<std::uint32_t>& head_ = chains(0);
    std::vector<std::uint32_t>& prev_ = chains(1);
    std::vector<std::uint32_t> head3_;  // text mode: last position + 1 of a 3-byte prefix
    bool text_ = false;
    int maxChain_ = t_.maxChain;
    std::uint16_t crc_ = 0;
};

bool MatchFinder::fill(std::uint64_t pos, std::size_t ahead) {
    while (!eof_ && end_ - pos < ahead) {
        if (buf_.size() - (end_ - base_) < ahead - (end_ - pos)) {
            // Keep one window of history before `pos`; the rest moves out.
            std::uint64_t keepFrom = pos > window_ ? pos - window_ : 0;
            std::size_t drop = static_cast<std::size_t>(keepFrom - base_);
            std::memmove(buf_.data(), buf_.data() + drop, buf_.size() - drop);
            base_ += drop;
        }
        std::size_t room = buf_.size() - static_cast<std::size_t>(end_ - base_);
        std::size_t got = in_.read(&buf_[end_ - base_], room);
        if (got == 0) {
            eof_ = true;
            if (in_.error()) return false;
        }
        crc_ = crc16(crc_, &buf_[end_ - base_], got);
        end_ += got;
    }
    return true;
}

// Both run once per position; inlined into the parse loop they cost a sixth fewer
// instructions than as calls (the compiler declines on its own: the lazy parser calls them too).
__attribute__((always_inline)) inline void MatchFinder::insert(std::uint64_t pos) {
    if (end_ - pos < kMinMatch) return;
    if (text_) {
        head3_[hash3At(pos)] = static_cast<std::uint32_t>(pos + 1);
        if (end_ - pos < 4) return;  // too short for a 4-byte chain
    }
    unsigned h = hashAt(pos);
    prev_[pos & (window_ - 1)] = head_[h];
    head_[h] = static_cast<std::uint32_t>(pos + 1);
}

__attribute__((always_inline)) inline int MatchFinder::longest(std::uint64_t pos, int better,
                                                               unsigned& distance) const {
    const int maxLen = static_cast<int>(std::min<std::uint64_t>(kMaxMatch, end_ - pos));
    if (maxLen < kMinMatch || better >= maxLen) return 0;
    const std::uint64_t limit = pos >= window_ ? pos - window_ + 1 : 0;  // distances < window
    const unsigned char* cur = &buf_[pos - base_];
    int best = std::max(better, kMinMatch - 1);
    int found = 0;
    std::uint32_t link = prev_[pos & (window_ - 1)];
    for (int chain = maxChain_; link != 0 && chain > 0; --chain) {
        std::uint64_t cand = link - 1;
        if (cand < limit || cand >= pos) break;
        const unsigned char* m = &buf_[cand - base_];
        if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
            int len = matchLength(m, cur, maxLen);
            if (len > best) {
                best = len;
                found = len;
                distance = static_cast<unsigned>(pos - cand);
                if (len >= t_.niceLength || len >= maxLen) break;
            }
        }
        link = prev_[cand & (window_ - 1)];
    }
    if (text_ && found == 0 && best < kMinMatch) {
        // The chains hold 4-byte prefixes; a 3-byte match is only worth it close by.
        if (std::uint32_t link3 = head3_[hash3At(pos)]; link3 != 0) {
            std::uint64_t cand = link3 - 1;
            if (cand >= limit && cand < pos && pos - cand <= 4096) {
                const unsigned char* m = &buf_[cand - base_];
                if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
                    found = kMinMatch;
                    distance = static_cast<unsigned>(pos - cand);
                }
            }
        }
    }
    return found;
}

// Chooses literals and matches for [pos, pos + n) by dynamic programming over estimated
// bit costs, each position offering its longest match (any shorter length of it allowed)
// or a literal, then emits the cheapest path.
class OptimalParser {
  public:
    static constexpr std::size_t kChunk = 32768;
    // Lengths from here on are taken whole: long repeats gain nothing from being split.
    static constexpr int kTakeWhole = 48;
    // What the parser does per kind of data; text repeats itself often and in short
    // pieces, so a better price list pays there and long searches pay less.
    struct Mode {
        int maxChain;  // 0: the tuning's
        // After a match longer than this the next positions inherit its remainder
        // unsearched: a third less time for 0.2 % more output on text.
        int inherit;
        // Shorter lengths of a match are tried up to this one; splits further in gain little.
        int shortestSplits;
        bool ownPrices;  // price each chunk by its own statistics
    };
    static constexpr Mode kBinary{0, 16, 18, false};
    // Text: 8 candidates and inheriting after 8 take a tenth less time than 12 and 10 for
    // 0.6 % more output, still 0.3 % under jlha's -lh5- on the benchmark's text.
    static constexpr Mode kText{8, 8, 10, true};

    void setMode(const Mode& m) { mode_ = m; }
    const Mode& mode() const { return mode_; }

    bool run(MatchFinder& mf, BlockWriter& bw, std::uint64_t pos, std::size_t n) {
        std::uint16_t cCost[kNumC], pCost[17];
        bw.costs(cCost, pCost);
        const int inherit = mode_.inherit;
        for (std::size_t i = 0; i < n; ++i) {
            if (misses_ > kMissesBeforeSkipping && (i & skipMask()) != 0) {
                // Deep in data without repeats (the compressed streams of a PDF); one match
                // found restores the search at every position.
                len_[i] = 0;
                ++misses_;
                continue;
            }
            mf.insert(pos + i);
            if (i > 0 && len_[i - 1] > inherit) {
                // Inside a long match the rest of it is the match here too; searching
                // again would compare up to 256 bytes per candidate for nothing.
                len_[i] = static_cast<std::uint16_t>(len_[i - 1] - 1);
                dist_[i] = dist_[i - 1];
                continue;
            }
            unsigned d = 0;
            int len = mf.longest(pos + i, 0, d);
            len = static_cast<int>(std::min<std::size_t>(len, n - i));
            if (len == kMinMatch && d > 4096) len = 0;
            len_[i] = static_cast<std::uint16_t>(len < kMinMatch ? 0 : len);
            dist_[i] = static_cast<std::uint16_t>(d - 1);
            misses_ = len_[i] ? 0 : misses_ + 1;
        }
        if (mode_.ownPrices) {
            // The chunk's own symbol statistics, from taking every longest match whole,
            // price the parse: for a file of one chunk the costs of the previous block are
            // only guesses. (A rough least-cost parse in place of the greedy walk gave the
            // same prices at a tenth more time.)
            priceFromGreedy(mf, pos, n, cCost, pCost);
        }
        parse(mf, pos, n, cCost, pCost, mode_.shortestSplits);
        for (std::size_t i = 0; i < n;) {
            if (choice_[i] == 0) {
                if (!bw.literal(mf.at(pos + i))) return false;
                ++i;
            } else {
                if (!bw.match(choice_[i], dist_[i])) return false;
                i += choice_[i];
            }
        }
        return true;
    }

    void reset() { misses_ = 0; }

  private:
    // Least-cost choice per position for [pos, pos + n) into choice_.
    void parse(const MatchFinder& mf, std::uint64_t pos, std::size_t n, const std::uint16_t* cCost,
               const std::uint16_t* pCost, int splits) {
        cost_[n] = 0;
        for (std::size_t i = n; i-- > 0;) {
            std::uint32_t best = cCost[mf.at(pos + i)] + cost_[i + 1];
            std::uint16_t choice = 0;
            if (int len = len_[i]) {
                const std::uint32_t pc = pCost[positionCode(dist_[i])];
                // Every shorter length of a short match, only the whole of a long one.
                int upTo = len >= kTakeWhole ? kMinMatch - 1 : std::min(len - 1, splits);
                for (int l = kMinMatch; l <= upTo; ++l) {
                    std::uint32_t c = cCost[l - kMinMatch + 256] + pc + cost_[i + l];
                    if (c < best) best = c, choice = static_cast<std::uint16_t>(l);
                }
                std::uint32_t whole = cCost[len - kMinMatch + 256] + pc + cost_[i + len];
                if (whole < best) best = whole, choice = static_cast<std::uint16_t>(len);
            }
            cost_[i] = best;
            choice_[i] = choice;
        }
    }

    // Bit costs from the symbol counts of a greedy walk over the longest matches (as the
    // block writer would build its tables); a symbol the walk did not use is priced as a
    // long code.
    void priceFromGreedy(const MatchFinder& mf, std::uint64_t pos, std::size_t n,
                         std::uint16_t* cCost, std::uint16_t* pCost) const {
        std::uint32_t cFreq[kNumC] = {}, pFreq[17] = {};
        for (std::size_t i = 0; i < n;) {
            if (len_[i] == 0) {
                ++cFreq[mf.at(pos + i)];
                ++i;
            } else {
                ++cFreq[len_[i] - kMinMatch + 256];
                ++pFreq[positionCode(dist_[i])];
                i += len_[i];
            }
        }
        std::uint8_t cLen[kNumC], pLen[17];
        buildCodeLengths(cFreq, kNumC, kMaxCodeLength, cLen);
        buildCodeLengths(pFreq, 17, kMaxCodeLength, pLen);
        for (int i = 0; i < kNumC; ++i) cCost[i] = cLen[i] ? cLen[i] : 14;
        for (int k = 0; k < 17; ++k)
            pCost[k] = static_cast<std::uint16_t>((pLen[k] ? pLen[k] : 8) + (k > 1 ? k - 1 : 0));
    }

    // After this many positions without a match only every fourth one is searched (and
    // entered in the chains). In a PDF's compressed streams a match is rare and worth a few
    // bits; searching them fully took a third of the time. One match found restores the
    // search at every position, so plain parts after a stream lose little: 0.07 % more
    // output on PDFs, which the long blocks win back three times over.
    static constexpr std::uint32_t kMissesBeforeSkipping = 512;
    static constexpr std::size_t skipMask() { return 3; }
    static int positionCode(unsigned offset) { return offset ? 32 - __builtin_clz(offset) : 0; }
    std::uint32_t misses_ = 0;  // positions since the last match found
    Mode mode_ = kBinary;
    std::uint16_t len_[kChunk], dist_[kChunk], choice_[kChunk];
    std::uint32_t cost_[kChunk + 1];
};

// Whether the first bytes of a stream read as text: at most one in sixteen is a control
// byte (other than tab, line feed, form feed, carriage return) or a byte of 0x80 and above
// (UTF-8 text in Latin script stays well below). The compressed streams of a PDF are about
// half such bytes, and they begin within its first few KiB.
bool looksLikeText(const MatchFinder& mf, std::uint64_t n) {
    std::uint64_t odd = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        unsigned char c = mf.at(i);
        odd += c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r');
    }
    return odd * 16 <= n;
}

EncodeResult encodeOptimal(const LhParams& p, ByteSource& in, ByteSink& out, std::uint64_t giveUpAt,
                           const EncoderTuning& tuning) {
    MatchFinder mf(p, in, tuning);
    BlockWriter bw(p, out, giveUpAt, std::clamp(tuning.blockSymbols, 1, 65535));
    thread_local std::unique_ptr<OptimalParser> kept;
    if (!kept) kept = std::make_unique<OptimalParser>();
    OptimalParser* parser = kept.get();
    parser->reset();
    EncodeResult r{EncodeResult::Outcome::Done};
    std::uint64_t pos = 0;
    for (;;) {
        if (!mf.fill(pos, OptimalParser::kChunk + kMaxMatch + 1)) {
            r.outcome = EncodeResult::Outcome::ReadError;
            return r;
        }
        if (pos == 0) {
            const bool text = looksLikeText(mf, std::min<std::uint64_t>(mf.end(), 32768));
            parser->setMode(text ? OptimalParser::kText : OptimalParser::kBinary);
            const int chain = parser->mode().maxChain;
            mf.setTextMode(text, chain > 0 ? std::min(chain, tuning.maxChain) : tuning.maxChain);
        }
        if (pos >= mf.end()) break;
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(OptimalParser::kChunk, mf.end() - pos));
        if (!parser->run(mf, bw, pos, n)) {
            r.outcome = bw.writeFailed() ? EncodeResult::Outcome::WriteError
                                         : EncodeResult::Outcome::NotSmaller;
            r.inputSize = mf.end();
            r.outputSize = bw.written();
            return r;
        }
        pos += n;
    }
    if (!bw.finish()) {
        r.outcome = bw.writeFailed() ? EncodeResult::Outcome::WriteError
                                     : EncodeResult::Outcome::NotSmaller;
        r.inputSize = mf.end();
        r.outputSize = bw.written();
        return r;
    }
    r.inputSize = mf.end();
    r.outputSize = bw.written();
    r.crc = mf.crc();
    return r;
}

}  // namespace

EncodeResult encodeLh(Method method, ByteSource& in, ByteSink& out, std::uint64_t giveUpAt,
                      const EncoderTuning& tuning) {
    const LhParams p = paramsFor(method);
    if (tuning.optimalParse) return encodeOptimal(p, in, out, giveUpAt, tuning);
    MatchFinder mf(p, in, tuning);
    BlockWriter bw(p, out, giveUpAt, std::clamp(tuning.blockSymbols, 1, 65535));
    EncodeResult r{EncodeResult::Outcome::Done};

    auto stopped = [&]() {
        r.outcome = bw.writeFailed() ? EncodeResult::Outcome::WriteError
                                     : EncodeResult::Outcome::NotSmaller;
        r.inputSize = mf.end();
        r.outputSize = bw.written();
        return r;
    };

    std::uint64_t pos = 0;
    int prevLen = 0;  // match found at pos-1 that waits for the lazy decision
    unsigned prevDist = 0;
    bool pendingLiteral = false;
    for (;;) {
        if (!mf.fill(pos)) {
            r.outcome = EncodeResult::Outcome::ReadError;
            return r;
        }
        if (pos >= mf.end()) break;
        mf.insert(pos);
        int curLen = 0;
        unsigned curDist = 0;
        if (prevLen < tuning.lazyLimit) curLen = mf.longest(pos, prevLen, curDist);
        // A 3-byte match far back costs more bits than three literals.
        if (curLen == kMinMatch && curDist > 4096) curLen = 0;

        if (prevLen >= kMinMatch && curLen <= prevLen) {
            if (!bw.match(prevLen, prevDist - 1)) return stopped();
            std::uint64_t stop = pos - 1 + prevLen;
            for (++pos; pos < stop; ++pos) {
                if (!mf.fill(pos)) {
                    r.outcome = EncodeResult::Outcome::ReadError;
                    return r;
                }
                mf.insert(pos);
            }
            prevLen = 0;
            pendingLiteral = false;
            continue;
        }
        if (pendingLiteral && !bw.literal(mf.at(pos - 1))) return stopped();
        pendingLiteral = true;
        prevLen = curLen;
        prevDist = curDist;
        ++pos;
    }
    if (pendingLiteral && !bw.literal(mf.at(pos - 1))) return stopped();
    if (!bw.finish()) return stopped();
    r.inputSize = mf.end();
    r.outputSize = bw.written();
    r.crc = mf.crc();
    return r;
}

}  // namespace lha
