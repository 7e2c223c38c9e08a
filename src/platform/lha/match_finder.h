#pragma once
// Match finding of the -lh5- family encoder: a sliding window over the source with hash
// chains (as in zlib's deflate.c), the longest match within the window. Kept in a header: its
// per-position calls are inlined into the parse loop.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/lha/byte_io.h"
#include "platform/lha/crc16.h"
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

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A three-byte match further back than this costs more bits than three literals.
constexpr unsigned kFarthestShortMatch = 4096;
inline bool worthMatching(int length, unsigned distance) {
    return length > kMinMatch || distance <= kFarthestShortMatch;
}

// Sliding window over the source with hash chains; positions are stream offsets.
//
// The tables hold 32-bit tags, a position plus an origin that each stream starts far beyond
// the last tag of the thread's previous stream: an old tag then lies outside every window and
// is ignored like an empty one, so the tables are never cleared between files (clearing them
// cost more than compressing a small file). Tags are moved down before they could wrap.
class MatchFinder {
  public:
    MatchFinder(const LhParams& p, ByteSource& in);
    ~MatchFinder();
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    // Text mode: chains over 4-byte prefixes. In text a 3-byte chain is mostly candidates that
    // match three bytes and no more, and a 3-byte match taken there is usually in the way of a
    // longer one at the next positions: on the benchmark's text 4-byte chains with no 3-byte
    // matches at all gave 0.6 % less output than 3-byte chains in half the time (0.6 % less
    // than also taking the newest 3-byte match within 4 KiB). Binary data keeps 3-byte chains:
    // there the short matches count. Set before the first insert().
    void setTextMode(bool on) { text_ = on; }
    bool textMode() const { return text_; }

    // Makes at least `ahead` bytes (<= kReadAhead) visible from `pos` unless the stream ends
    // first; keeps one window before `pos`. False on a read error.
    [[nodiscard]] bool fill(std::uint64_t pos, std::size_t ahead);
    static constexpr std::size_t kReadAhead = 128 * 1024;
    std::uint64_t end() const { return end_; }
    unsigned char at(std::uint64_t pos) const { return buf_[pos - base_]; }
    const unsigned char* pointer(std::uint64_t pos) const { return &buf_[pos - base_]; }
    std::uint16_t crc() const { return crc_; }

    // Enters `pos` in the tables.
    void insert(std::uint64_t pos);
    // Enters every kProbeStep-th position from `pos` on until one whose newest candidate within
    // the window shares its first three bytes, or `end` is reached (binary mode only). Returns
    // where the full search is to resume, neither entered nor searched: the first position
    // stepped over before the hit (or `end`). `end` must lie within the visible bytes.
    std::uint64_t probe(std::uint64_t pos, std::uint64_t end);
    // Longest match for `pos` (already inserted) longer than `better`, looking at no more than
    // `chain` candidates and stopping at one of `nice` bytes; length 0 if none.
    int longest(std::uint64_t pos, int better, int chain, int nice, unsigned& distance) const;

  private:
    static constexpr int kHashBits = 15;
    static constexpr std::uint32_t kMaxWindow = 1u << 16;
    // Every other position is probed: probing every one took a fifth more instructions in
    // the encoder for 0.05 % less output on PDFs; every fourth gave 0.09 % more.
    static constexpr std::uint64_t kProbeStep = 2;

    static unsigned hash3(std::uint32_t v) {
        return ((v & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits);
    }
    static unsigned hash4(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }
    std::uint32_t tag(std::uint64_t pos) const { return static_cast<std::uint32_t>(pos + origin_); }
    void moveTagsDown(std::uint32_t by);

    // The thread's tables, kept from stream to stream.
    struct Tables {
        std::vector<std::uint32_t> head, prev;
        std::uint64_t nextOrigin = 0;
        ByteBuffer buffer;
    };
    static Tables& tables();

    ByteSource& in_;
    const std::uint32_t window_;
    Tables& t_;
    ByteBuffer buf_;
    std::uint32_t* head_;
    std::uint32_t* prev_;
    std::uint64_t origin_ = 0;
    std::uint64_t base_ = 0, end_ = 0;  // stream offsets of buf_[0] and of the end of data
    bool eof_ = false;
    bool text_ = false;
    std::uint16_t crc_ = 0;
};

// Both run once per position; inlined into the parse loop they cost a sixth fewer
// instructions than as calls.
__attribute__((always_inline)) inline void MatchFinder::insert(std::uint64_t pos) {
    if (end_ - pos < 4) return;  // too short for a prefix (the last three bytes never start one)
    const std::uint32_t v = load32(pointer(pos));
    const std::uint32_t key = tag(pos);
    const unsigned h = text_ ? hash4(v) : hash3(v);
    prev_[pos & (window_ - 1)] = head_[h];
    head_[h] = key;
}

inline std::uint64_t MatchFinder::probe(std::uint64_t pos, std::uint64_t end) {
    // Four bytes are read per position; the last three positions are left to the full search.
    const std::uint64_t stop = std::min(end, end_ > kMinMatch ? end_ - kMinMatch : 0);
    const unsigned char* b = buf_.data() - base_;
    std::uint32_t* head = head_;
    std::uint32_t* prev = prev_;
    const std::uint64_t mask = window_ - 1;
    const std::uint64_t from = pos;
    auto back = [&](std::uint64_t p) {
        return p - from >= kProbeStep - 1 ? p - (kProbeStep - 1) : from;
    };
    for (; pos < stop; pos += kProbeStep) {
        const std::uint32_t v = load32(b + pos) & 0xFFFFFF;
        const unsigned h = hash3(v);
        const std::uint32_t link = head[h];
        const std::uint32_t key = tag(pos);
        if (key - link < window_) {
            // A match here may begin at the positions stepped over: the search goes back
            // to the first of them (this position is not entered yet).
            if ((load32(b + pos - (key - link)) & 0xFFFFFF) == v) return back(pos);
        }
        prev[pos & mask] = link;
        head[h] = key;
    }
    return std::min(back(pos), end);
}

__attribute__((always_inline)) inline int MatchFinder::longest(std::uint64_t pos, int better,
                                                               int chain, int nice,
                                                               unsigned& distance) const {
    const int maxLen = static_cast<int>(std::min<std::uint64_t>(kMaxMatch, end_ - pos));
    if (maxLen < kMinMatch || better >= maxLen) return 0;
    const unsigned char* cur = pointer(pos);
    const std::uint32_t key = tag(pos);
    const std::uint32_t mask = window_ - 1;
    int best = std::max(better, kMinMatch - 1);
    int found = 0;
    // A candidate can beat `best` only if it matches the four bytes that end at index best
    // (or, before the first match, the first three).
    int at = best >= 3 ? best - 3 : 0;
    std::uint32_t need = best >= 3 ? 0xFFFFFFFFu : 0xFFFFFFu;
    std::uint32_t want = load32(cur + at);
    std::uint32_t link = prev_[pos & mask];
    for (; chain > 0; --chain) {
        const std::uint32_t d = key - link;
        if (d - 1 >= window_ - 1) break;  // outside the window (or an empty entry)
        const unsigned char* m = cur - d;
        if (((load32(m + at) ^ want) & need) == 0) {
            const int len = matchLength(m, cur, maxLen);
            if (len > best) {
                best = len;
                found = len;
                distance = d;
                if (len >= nice || len >= maxLen) break;
                at = best - 3;
                need = 0xFFFFFFFFu;
                want = load32(cur + at);
            }
        }
        link = prev_[(pos - d) & mask];
    }
    if (found == kMinMatch && distance > kFarthestShortMatch) found = 0;
    return found;
}

}  // namespace lha
