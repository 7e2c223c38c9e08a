#pragma once
// Match finding of the -lh5- family encoder: a sliding window over the source with hash
// chains, the longest match within the window (as in zlib's deflate.c and LHa's slide.c).
// Kept in a header: its two per-position calls are inlined into the parse loops.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/lha/byte_io.h"
#include "platform/lha/crc16.h"
#include "platform/lha/encode_cost.h"
#include "platform/lha/lh_encoder.h"
#include "platform/lha/lh_method.h"

namespace lha {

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
    const unsigned char* pointer(std::uint64_t pos) const { return &buf_[pos - base_]; }
    void insert(std::uint64_t pos);
    // Whether probe() may be used: binary mode, where the chains are over 3-byte prefixes.
    bool canProbe() const { return !text_; }
    // Enters every kProbeStep-th position from `pos` on in the chains until one whose newest
    // candidate within the window shares its first three bytes, or the data or `end` is
    // reached. Returns where the full search is to resume, neither entered nor searched:
    // the first position stepped over before the hit (or before the end). `end` must lie
    // within the bytes made visible by fill().
    std::uint64_t probe(std::uint64_t pos, std::uint64_t end);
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
    // Every other position is probed: probing every one took a fifth more instructions in
    // the encoder for 0.05 % less output on the benchmark's PDFs; every fourth gave 0.09 %
    // more.
    static constexpr std::uint64_t kProbeStep = 2;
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

inline bool MatchFinder::fill(std::uint64_t pos, std::size_t ahead) {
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

inline std::uint64_t MatchFinder::probe(std::uint64_t pos, std::uint64_t end) {
    // Four bytes are read per position; the last three positions of the data are left to
    // the full search.
    const std::uint64_t stop = std::min(end, end_ > kMinMatch ? end_ - kMinMatch : 0);
    const unsigned char* b = buf_.data() - base_;
    std::uint32_t* head = head_.data();
    std::uint32_t* prev = prev_.data();
    const std::uint64_t window = window_, mask = window - 1;
    const std::uint64_t from = pos;
    auto back = [&](std::uint64_t p) {
        return p - from >= kProbeStep - 1 ? p - (kProbeStep - 1) : from;
    };
    for (; pos < stop; pos += kProbeStep) {
        std::uint32_t v;
        std::memcpy(&v, b + pos, 4);
        v &= 0xFFFFFF;
        const unsigned h = (v * 2654435761u) >> (32 - kHashBits);
        const std::uint32_t link = head[h];
        if (link != 0 && pos - (link - 1) < window) {
            std::uint32_t w;
            std::memcpy(&w, b + link - 1, 4);
            // A match here may begin at the positions stepped over: the search goes back
            // to the first of them (this position is not entered yet).
            if ((w & 0xFFFFFF) == v) return back(pos);
        }
        prev[pos & mask] = link;
        head[h] = static_cast<std::uint32_t>(pos + 1);
    }
    return std::min(back(pos), end);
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
            if (cand >= limit && cand < pos && pos - cand <= kFarthestShortMatch) {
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

}  // namespace lha
