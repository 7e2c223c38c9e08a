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

// What the per-position steps work on, copied out of the finder into the parse loop's
// registers (the compiler must otherwise assume that every table store may change the
// finder's fields). Valid until the next MatchFinder::fill().
struct FinderView {
    const unsigned char* data;  // data[pos]: the byte at stream offset pos
    std::uint32_t* head;
    std::uint32_t* prev;
    std::uint32_t mask;    // window - 1
    std::uint32_t origin;  // a position's tag is pos + origin (mod 2^32); a multiple of 2^16
    std::uint64_t end;     // end of the visible data

    std::uint32_t tag(std::uint64_t pos) const { return static_cast<std::uint32_t>(pos) + origin; }
};

namespace finder {

// In a PDF's compressed streams nearly every probe finds its bucket's newest entry outside
// the window or not matching; the fewer in-window entries a bucket offers, the fewer compares
// and mispredicted branches. 16 bits against 15: 10 % less encoder time on PDFs, the same
// on text (the table is 256 KiB per thread).
constexpr int kHashBits = 16;
inline unsigned hash3(std::uint32_t v) {
    return ((v & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits);
}
inline unsigned hash4(std::uint32_t v) {
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Chains of positions with the same 4-byte prefix (`Wide`) or 3-byte one. Where most
// 4-byte strings repeat (text, database pages) the 3-byte chains are crowded with candidates
// that match three bytes and no more, and the longer matches lie beyond the chain limit.
template <bool Wide>
inline unsigned hash(std::uint32_t v) {
    return Wide ? hash4(v) : hash3(v);
}
template <bool Wide>
constexpr std::uint32_t kPrefixMask = Wide ? 0xFFFFFFFFu : 0xFFFFFFu;

// Enters `pos` (at least four bytes before the end) in the tables.
template <bool Wide>
__attribute__((always_inline)) inline void insert(const FinderView& v, std::uint64_t pos) {
    const std::uint32_t x = load32(v.data + pos);
    const unsigned h = hash<Wide>(x);
    v.prev[pos & v.mask] = v.head[h];
    v.head[h] = v.tag(pos);
}

// Longest match for `pos` (already inserted) longer than `better` (and, with wide chains,
// longer than three), looking at no more than `chain` candidates and stopping at one of
// `nice` bytes; length 0 if none.
template <bool Wide>
__attribute__((always_inline)) inline int longest(const FinderView& v, std::uint64_t pos,
                                                  int better, int chain, int nice,
                                                  unsigned& distance) {
    const int maxLen = static_cast<int>(std::min<std::uint64_t>(kMaxMatch, v.end - pos));
    if (maxLen < kMinMatch || better >= maxLen) return 0;
    const unsigned char* cur = v.data + pos;
    const std::uint32_t key = v.tag(pos);
    // A 4-byte chain holds 3-byte matches only by a hash collision.
    int best = std::max(better, Wide ? kMinMatch : kMinMatch - 1);
    int found = 0;
    // A candidate can beat `best` only if it matches the four bytes that end at index best
    // (or, before the first match, the first three).
    int at = best >= 3 ? best - 3 : 0;
    std::uint32_t need = best >= 3 ? 0xFFFFFFFFu : 0xFFFFFFu;
    std::uint32_t want = load32(cur + at);
    const std::uint32_t* prev = v.prev;
    const std::uint32_t mask = v.mask;
    std::uint32_t link = prev[pos & mask];
    for (; chain > 0; --chain) {
        const std::uint32_t d = key - link;
        if (d - 1 >= mask) break;  // outside the window (or an empty entry)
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
        link = prev[link & mask];  // the origin is a multiple of every window
    }
    if (found == kMinMatch && distance > kFarthestShortMatch) found = 0;
    return found;
}

// Enters every kProbeStep-th position from `pos` on until one whose newest candidate within
// the window shares its prefix, or `stop` is reached. Returns
// where the full search is to resume, neither entered nor searched: the first position
// stepped over before the hit (or `stop`). `stop` must lie within the visible bytes.
//
// Every other position is probed: probing every one took a fifth more instructions in the
// encoder for 0.05 % less output on PDFs; every fourth gave 0.09 % more.
constexpr std::uint64_t kProbeStep = 2;
template <bool Wide>
inline std::uint64_t probe(const FinderView& v, std::uint64_t pos, std::uint64_t stop) {
    // Four bytes are read per position; the last three positions are left to the full search.
    const std::uint64_t last = std::min(stop, v.end > kMinMatch ? v.end - kMinMatch : 0);
    const std::uint64_t from = pos;
    auto back = [&](std::uint64_t p) {
        return p - from >= kProbeStep - 1 ? p - (kProbeStep - 1) : from;
    };
    std::uint32_t key = v.tag(pos);
    for (; pos < last; pos += kProbeStep, key += kProbeStep) {
        const std::uint32_t x = load32(v.data + pos) & kPrefixMask<Wide>;
        const unsigned h = hash<Wide>(x);
        const std::uint32_t link = v.head[h];
        if (key - link <= v.mask) {
            // A match here may begin at the positions stepped over: the search goes back
            // to the first of them (this position is not entered yet).
            if ((load32(v.data + pos - (key - link)) & kPrefixMask<Wide>) == x) return back(pos);
        }
        v.prev[pos & v.mask] = link;
        v.head[h] = key;
    }
    return std::min(back(pos), stop);
}

}  // namespace finder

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

    // Makes at least `ahead` bytes (<= kReadAhead) visible from `pos` unless the stream ends
    // first; keeps one window before `pos`. False on a read error.
    [[nodiscard]] bool fill(std::uint64_t pos, std::size_t ahead);
    static constexpr std::size_t kReadAhead = 128 * 1024;
    std::uint64_t end() const { return end_; }
    const unsigned char* pointer(std::uint64_t pos) const { return &buf_[pos - base_]; }
    std::uint16_t crc() const { return crc_; }
    FinderView view() const {
        return {buf_.data() - base_,
                head_,
                prev_,
                window_ - 1,
                static_cast<std::uint32_t>(origin_),
                end_};
    }

  private:
    static constexpr std::uint32_t kMaxWindow = 1u << 16;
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
    std::uint16_t crc_ = 0;
};

}  // namespace lha
