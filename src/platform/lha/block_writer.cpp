#include "platform/lha/block_writer.h"

#include <cstring>

#include "platform/lha/huffman.h"

namespace lha {
BlockWriter::Spare& BlockWriter::spare() {
    thread_local Spare s;
    return s;
}

BlockWriter::BlockWriter(const LhParams& p, ByteSink& out, std::uint64_t giveUpAt, int blockSymbols,
                         int partSymbols)
    : p_(p), out_(out), giveUpAt_(giveUpAt), limit_(blockSymbols), partSymbols_(partSymbols) {
    lits_ = std::move(spare().lits);
    seqs_ = std::move(spare().seqs);
    if (lits_.size() < static_cast<std::size_t>(limit_)) lits_.resize(limit_);
    if (seqs_.size() < static_cast<std::size_t>(limit_)) seqs_.resize(limit_);
    if (ByteBuffer* v = out.vector()) {
        bits_.writeInto(*v);
        direct_ = true;
    }
}

BlockWriter::~BlockWriter() {
    spare().lits = std::move(lits_);
    spare().seqs = std::move(seqs_);
}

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

// Adds the literals [from, to) to the C counts `freq`; a long run with four sets of
// counters, so that a run of one byte value does not wait on its own previous increment.
void BlockWriter::countLiterals(int from, int to, std::uint32_t* freq) const {
    const unsigned char* p = lits_.data();
    if (to - from < 4096) {  // clearing four sets would cost more than the waits
        for (int i = from; i < to; ++i) ++freq[p[i]];
        return;
    }
    std::uint32_t part[4][256] = {};
    int i = from;
    for (; i + 4 <= to; i += 4) {
        ++part[0][p[i]];
        ++part[1][p[i + 1]];
        ++part[2][p[i + 2]];
        ++part[3][p[i + 3]];
    }
    for (; i < to; ++i) ++part[0][p[i]];
    for (int c = 0; c < 256; ++c) freq[c] += part[0][c] + part[1][c] + part[2][c] + part[3][c];
}

namespace {

// log2(x) for x >= 1, within about 0.005: the exponent plus a parabola through the mantissa.
inline float log2Fast(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const float e = static_cast<float>(static_cast<int>((bits >> 23) & 255) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, 4);
    return e + (-0.34484843f * m + 2.02466578f) * m - 1.67487759f;
}

constexpr std::uint32_t kGap = 1u << 16;

inline float fLog2F(std::uint32_t f) {
    const float x = static_cast<float>(f);
    return x * log2Fast(x);
}
// f log2 f for the counts most symbols of a part have, looked up.
constexpr std::uint32_t kSmallCounts = 4096;
const float* smallFLog2F() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kSmallCounts);
        for (std::uint32_t f = 1; f < kSmallCounts; ++f) t[f] = fLog2F(f);
        return t;
    }();
    return table.data();
}

// Bits of the counts `hist[bins[i]]` coded with ideal lengths: N log2 N - sum f log2 f (an
// empty count adds nothing: its product is 0). `bins` lists the counts that may be above zero
// in ascending order, each with kGap set when unused ones lie between it and the one before;
// `alphabet` is the whole table's size. `used` gets the counts above zero, `zeroRuns` the
// runs of zeros (in the whole alphabet). Four sums side by side: one would wait on itself.
double entropyBits(const std::uint32_t* hist, const std::vector<std::uint32_t>& bins, int alphabet,
                   int& used, int& zeroRuns) {
    const float* small = smallFLog2F();
    float sum[4] = {};
    std::uint32_t total = 0;
    int u = 0, runs = 0;
    bool inRun = false;
    auto term = [&](std::uint32_t bin) {
        const std::uint32_t f = hist[bin & 0xFFFF];
        const bool gap = bin & kGap;
        runs += gap && !inRun;
        const bool zero = f == 0;
        runs += zero && !inRun && !gap;
        inRun = zero;
        total += f;
        u += !zero;
        return f < kSmallCounts ? small[f] : fLog2F(f);
    };
    const std::size_t n = bins.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        sum[0] += term(bins[i]);
        sum[1] += term(bins[i + 1]);
        sum[2] += term(bins[i + 2]);
        sum[3] += term(bins[i + 3]);
    }
    for (; i < n; ++i) sum[0] += term(bins[i]);
    if (n == 0 || static_cast<int>(bins[n - 1] & 0xFFFF) < alphabet - 1) runs += !inRun;
    used = u;
    zeroRuns = runs;
    const float t = static_cast<float>(total);
    return total > 1 ? t * log2Fast(t) - (sum[0] + sum[1]) - (sum[2] + sum[3]) : 0;
}

}  // namespace

// What a block of these counts would take, roughly: its symbols at their ideal lengths (the
// extra bits of positions are the same however the symbols are cut, and left out) and its
// tables (about four bits per C length sent, a few per run of unused ones and per P length).
double BlockWriter::estimateBits(const std::uint32_t* hist) const {
    int usedC, runsC, usedP, runsP;
    double bits = entropyBits(hist, cBins_, kNumC, usedC, runsC);
    bits += entropyBits(hist + kNumC, pBins_, p_.np, usedP, runsP);
    return bits + 16 + 3 * kTBits + kNumT * 3 + kCBits + usedC * 4 + runsC * 6 + p_.pBits +
           (usedP + runsP) * 3;
}

// The counts used anywhere among the parts, for estimateBits.
void BlockWriter::listBins(int parts) {
    std::uint32_t any[kHist] = {};
    for (int k = 0; k < parts; ++k) {
        const std::uint32_t* h = &hist_[static_cast<std::size_t>(k) * kHist];
        for (int i = 0; i < kHist; ++i) any[i] |= h[i];
    }
    auto list = [&](const std::uint32_t* counts, int n, std::vector<std::uint32_t>& bins) {
        bins.clear();
        int last = -1;
        for (int i = 0; i < n; ++i)
            if (counts[i]) {
                bins.push_back(static_cast<std::uint32_t>(i) | (i > last + 1 ? kGap : 0));
                last = i;
            }
    };
    list(any, kNumC, cBins_);
    list(any + kNumC, p_.np, pBins_);
}

// Cuts the collected symbols into parts of about partSymbols_ (at matches; a long run of
// literals stays in one part) and counts each part's symbols. Returns how many parts; with
// one, parts_ and hist_ are left as they were.
int BlockWriter::cutParts() {
    constexpr std::size_t kMaxParts = 64;
    parts_.clear();
    // Not tried where it has never been found to pay: where nearly every symbol is a
    // literal (the compressed streams of a PDF: one source throughout), and in the short
    // block of a small file (fewer than 16 parts).
    if (cuts_ && partSymbols_ > 0 && symbols() >= 16 * partSymbols_ &&
        seqCount_ * 16 >= symbols()) {
        int lit = 0, since = 0;
        for (int i = 0; i < seqCount_; ++i) {
            lit += seqs_[i].literalsBefore;
            since += seqs_[i].literalsBefore + 1;
            if (since >= partSymbols_ && parts_.size() + 1 < kMaxParts) {
                parts_.push_back({i + 1, lit});
                since = 0;
            }
        }
        // What is left joins the last part when it is short.
        const int rest = since + litCount_ - lit;
        if (!parts_.empty() && rest < partSymbols_ / 2) parts_.pop_back();
    }
    if (parts_.empty()) return 1;  // one block, counted as the symbols came
    if (parts_.back().seqEnd < seqCount_ || parts_.back().litEnd < litCount_)
        parts_.push_back({seqCount_, litCount_});
    hist_.assign(parts_.size() * kHist, 0);
    int seq = 0, lit = 0;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        std::uint32_t* h = &hist_[k * kHist];
        countLiterals(lit, parts_[k].litEnd, h);
        for (; seq < parts_[k].seqEnd; ++seq) {
            ++h[256 + seqs_[seq].length];
            ++h[kNumC + seqs_[seq].pCode];
        }
        lit = parts_[k].litEnd;
    }
    return static_cast<int>(parts_.size());
}

namespace {

// Splits parts [a, b) in halves, down to single parts, keeping a split where the halves'
// blocks are estimated to take fewer bits than one. `hist` gets the counts of [a, b); the
// ends of the chosen blocks are appended to `ends`. Returns the chosen blocks' bits.
template <class Estimate>
double chooseSplit(const std::vector<std::uint32_t>& parts, int a, int b, std::uint32_t* hist,
                   std::vector<int>& ends, const Estimate& estimate) {
    constexpr int kHist = kNumC + 17;
    if (b - a == 1) {
        std::memcpy(hist, &parts[static_cast<std::size_t>(a) * kHist], kHist * 4);
        ends.push_back(b);
        return estimate(hist);
    }
    const int mid = (a + b) / 2;
    const std::size_t mark = ends.size();
    std::uint32_t right[kHist];
    const double split = chooseSplit(parts, a, mid, hist, ends, estimate) +
                         chooseSplit(parts, mid, b, right, ends, estimate);
    for (int i = 0; i < kHist; ++i) hist[i] += right[i];
    const double whole = estimate(hist);
    if (whole > split) return split;
    ends.resize(mark);
    ends.push_back(b);
    return whole;
}

}  // namespace

bool BlockWriter::flush() {
    const int n = cutParts();
    if (n == 1) {
        countLiterals(0, litCount_, cFreq_);
        if (!writeBlock(0, seqCount_, 0, litCount_)) return false;
    } else {
        listBins(n);
        std::uint32_t all[kHist];
        ends_.clear();
        chooseSplit(hist_, 0, n, all, ends_,
                    [this](const std::uint32_t* h) { return estimateBits(h); });
        int from = 0, seq = 0, lit = 0;
        for (const int end : ends_) {
            std::memset(cFreq_, 0, sizeof cFreq_);
            std::memset(pFreq_, 0, sizeof pFreq_);
            for (int k = from; k < end; ++k) {
                const std::uint32_t* h = &hist_[static_cast<std::size_t>(k) * kHist];
                for (int i = 0; i < kNumC; ++i) cFreq_[i] += h[i];
                for (int i = 0; i < 17; ++i) pFreq_[i] += h[kNumC + i];
            }
            const Part& last = parts_[static_cast<std::size_t>(end - 1)];
            if (!writeBlock(seq, last.seqEnd, lit, last.litEnd)) return false;
            from = end;
            seq = last.seqEnd;
            lit = last.litEnd;
        }
    }
    litCount_ = seqCount_ = litsBefore_ = 0;
    std::memset(cFreq_, 0, sizeof cFreq_);
    std::memset(pFreq_, 0, sizeof pFreq_);
    return true;
}

// One block: the symbols [seqFrom, seqEnd) and literals [litFrom, litEnd), counted in
// cFreq_ and pFreq_.
bool BlockWriter::writeBlock(int seqFrom, int seqEnd, int litFrom, int litEnd) {
    bits_.put(static_cast<std::uint32_t>(seqEnd - seqFrom + litEnd - litFrom), 16);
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

    writeSymbols(seqFrom, seqEnd, litFrom, litEnd, usedC > 1, pLen, pCode, usedP > 1);
    return emit();
}

namespace {

// Puts `n` literals, three codes of at most 16 bits between flushes. The cursor is copied
// in and out: the bytes stored might otherwise alias its fields, which would then be reloaded
// after every store.
inline void putLiterals(BitWriter::Cursor& cursor, const unsigned char* lit, int n,
                        const std::uint32_t* cWord) {
    BitWriter::Cursor out = cursor;
    auto put = [&](unsigned c) { out.put(cWord[c] >> 5, static_cast<int>(cWord[c] & 31)); };
    for (; n >= 3; n -= 3, lit += 3) {
        put(lit[0]);
        put(lit[1]);
        put(lit[2]);
        out.flush();
    }
    for (; n > 0; --n) put(*lit++);
    out.flush();
    cursor = out;
}

}  // namespace

// The block's symbols. A table of one symbol sends its codes with no bits.
void BlockWriter::writeSymbols(int seqFrom, int seqEnd, int litFrom, int litEnd, bool cCoded,
                               const std::uint8_t* pLen, const std::uint16_t* pCode, bool pCoded) {
    // Code and length of each symbol in one word: (code << 5) | length.
    std::uint32_t cWord[kNumC];
    for (int c = 0; c < kNumC; ++c)
        cWord[c] = cCoded ? (std::uint32_t{cCode_[c]} << 5) | cLen_[c] : 0;
    std::uint32_t pWord[17];
    for (int k = 0; k < 17; ++k)
        pWord[k] = pCoded && k < p_.np ? (std::uint32_t{pCode[k]} << 5) | pLen[k] : 0;
    std::uint64_t bits = 0;
    for (int c = 0; c < kNumC; ++c) bits += std::uint64_t{cFreq_[c]} * (cWord[c] & 31);
    for (int k = 0; k < p_.np; ++k)
        bits += std::uint64_t{pFreq_[k]} * ((pWord[k] & 31) + (k > 1 ? k - 1 : 0));
    bits_.reserve(static_cast<std::size_t>(bits / 8) + 16);
    BitWriter::Cursor out = bits_.open();
    const unsigned char* lit = lits_.data() + litFrom;
    for (int i = seqFrom; i < seqEnd; ++i) {
        const Seq s = seqs_[i];
        if (s.literalsBefore) putLiterals(out, lit, s.literalsBefore, cWord);
        lit += s.literalsBefore;
        // A match takes at most 16 + 16 + 15 bits.
        const std::uint32_t c = cWord[256 + s.length];
        out.put(c >> 5, static_cast<int>(c & 31));
        const int k = s.pCode;
        const int extra = k > 1 ? k - 1 : 0;  // the bits below the leading one
        const std::uint32_t w = pWord[k];
        out.put(((w >> 5) << extra) | (s.offset & ((1u << extra) - 1)),
                static_cast<int>(w & 31) + extra);
        out.flush();
    }
    if (const int rest = static_cast<int>(lits_.data() + litEnd - lit); rest > 0)
        putLiterals(out, lit, rest, cWord);
    bits_.close(out);
}

bool BlockWriter::emit() {
    // Up to 7 bits may wait in the writer's accumulator; they follow with the next block.
    if (written_ + bits_.size() >= giveUpAt_) {
        bits_.drop();  // a sink written directly holds no more than was accepted
        gaveUp_ = true;
        return false;
    }
    if (!direct_ && !out_.write(bits_.data(), bits_.size())) {
        writeFailed_ = true;
        return false;
    }
    written_ += bits_.size();
    bits_.clear();
    return true;
}

}  // namespace lha
