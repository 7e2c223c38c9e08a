#include "platform/lha/block_writer.h"

#include <cstring>

#include "platform/lha/huffman.h"

namespace lha {
BlockWriter::Spare& BlockWriter::spare() {
    thread_local Spare s;
    return s;
}

BlockWriter::BlockWriter(const LhParams& p, ByteSink& out, std::uint64_t giveUpAt, int blockSymbols)
    : p_(p), out_(out), giveUpAt_(giveUpAt), limit_(blockSymbols) {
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

// Adds the block's literals to the C counts: four sets of counters, so that a run of one
// byte value does not wait on its own previous increment.
void BlockWriter::countLiterals() {
    std::uint32_t part[4][256] = {};
    const unsigned char* p = lits_.data();
    const int n = litCount_;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][p[i]];
        ++part[1][p[i + 1]];
        ++part[2][p[i + 2]];
        ++part[3][p[i + 3]];
    }
    for (; i < n; ++i) ++part[0][p[i]];
    for (int c = 0; c < 256; ++c) cFreq_[c] += part[0][c] + part[1][c] + part[2][c] + part[3][c];
}

bool BlockWriter::flush() {
    countLiterals();
    bits_.put(static_cast<std::uint32_t>(symbols()), 16);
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

    writeSymbols(usedC > 1, pLen, pCode, usedP > 1);
    litCount_ = seqCount_ = litsBefore_ = 0;
    std::memset(cFreq_, 0, sizeof cFreq_);
    std::memset(pFreq_, 0, sizeof pFreq_);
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
void BlockWriter::writeSymbols(bool cCoded, const std::uint8_t* pLen, const std::uint16_t* pCode,
                               bool pCoded) {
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
    const unsigned char* lit = lits_.data();
    for (int i = 0, n = seqCount_; i < n; ++i) {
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
    if (const int rest = litCount_ - litsBefore_; rest > 0) putLiterals(out, lit, rest, cWord);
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
