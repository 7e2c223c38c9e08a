#include "platform/lha/block_writer.h"

#include <cstring>

#include "platform/lha/huffman.h"

namespace lha {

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
    writeSymbols(usedC > 1, pLen, pCode, usedP > 1);
    count_ = 0;
    std::memset(cFreq_, 0, sizeof cFreq_);
    std::memset(pFreq_, 0, sizeof pFreq_);
    return emit();
}

// The block's symbols. A table of one symbol sends its codes with no bits.
void BlockWriter::writeSymbols(bool cCoded, const std::uint8_t* pLen, const std::uint16_t* pCode,
                               bool pCoded) {
    // Code and length of each C symbol in one word: (code << 8) | length.
    std::uint32_t cWord[kNumC];
    for (int c = 0; c < kNumC; ++c)
        cWord[c] = cCoded ? (std::uint32_t{cCode_[c]} << 8) | cLen_[c] : 0;
    std::uint32_t pWord[17];
    for (int k = 0; k < 17; ++k)
        pWord[k] = pCoded && k < p_.np ? (std::uint32_t{pCode[k]} << 8) | pLen[k] : 0;
    std::uint64_t bits = 0;
    for (int c = 0; c < kNumC; ++c) bits += std::uint64_t{cFreq_[c]} * (cWord[c] & 0xFF);
    for (int k = 0; k < p_.np; ++k)
        bits += std::uint64_t{pFreq_[k]} * ((pWord[k] & 0xFF) + (k > 1 ? k - 1 : 0));
    bits_.reserve(static_cast<std::size_t>(bits / 8) + 8);
    BitWriter::Cursor out = bits_.open();
    const std::uint16_t* syms = syms_.data();
    const std::uint16_t* offs = offs_.data();
    for (int i = 0, n = count_; i < n; ++i) {
        const unsigned c = syms[i];
        out.put(cWord[c] >> 8, cWord[c] & 0xFF);
        if (c < 256) continue;
        const unsigned off = offs[i];
        const int k = positionCode(off);
        const int extra = k > 1 ? k - 1 : 0;  // the bits below the leading one
        const std::uint32_t w = pWord[k];
        out.put(((w >> 8) << extra) | (off & ((1u << extra) - 1)),
                static_cast<int>(w & 0xFF) + extra);
    }
    bits_.close(out);
}

bool BlockWriter::emit() {
    // Up to 31 bits may wait in the writer's accumulator; they follow with the next block.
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
