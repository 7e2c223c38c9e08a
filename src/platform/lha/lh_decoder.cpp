// Decoder of the -lh5- family (block = 16-bit symbol count, T, C and P tables, symbols; see
// docs/lzh-format.md). Every count and length read from the stream is checked against its
// alphabet before use, so corrupt data ends in failed() rather than in a bad memory access.
// Bytes referenced before the start of the data read as spaces, as the old encoders assumed.
#include "platform/lha/lh_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/lha/bit_io.h"
#include "platform/lha/huffman.h"

namespace lha {

struct LhDecoder::State {
    static constexpr std::size_t kRing = LhDecoder::kRing;
    State(Method m, ByteSource& in, std::uint64_t size) : p(paramsFor(m)), bits(in), left(size) {
        // The thread's last ring is reused: a fresh 128 KiB per entry costs page faults
        // that show when an archive holds many small files.
        ring.swap(spare());
        ring.resize(kRing);
        // Bytes before the start read as spaces. A match reaching back before the start reads
        // from the ring's last window, which is written only once the first window is behind.
        const std::size_t window = std::size_t{1} << p.dictBits;
        std::memset(ring.data() + kRing - window, 0x20, window);
    }
    ~State() { spare().swap(ring); }
    static ByteBuffer& spare() {
        thread_local ByteBuffer kept;
        return kept;
    }

    bool readBlockHeader();
    bool readPtLengths(HuffmanDecoder& table, int alphabet, int countBits, bool zeroSkip);
    bool readCLengths();
    // Decodes symbols until the ring has no room for another longest match or the entry ends.
    void produce();

    const LhParams p;
    BitReader bits;
    std::uint64_t left;  // bytes still to decode
    ByteBuffer ring;
    std::uint64_t written = 0;    // bytes decoded so far
    std::uint64_t delivered = 0;  // bytes handed to the caller
    std::uint32_t blockLeft = 0;
    HuffmanDecoder t, c, pos;
    int pairLength = 0;  // see literalPairLength(); 0: one literal per step
    bool failed = false;
};

bool LhDecoder::State::readPtLengths(HuffmanDecoder& table, int alphabet, int countBits,
                                     bool zeroSkip) {
    int n = static_cast<int>(bits.get(countBits));
    if (n == 0) {
        int only = static_cast<int>(bits.get(countBits));
        if (only >= alphabet) return false;
        table.initSingle(only);
        return true;
    }
    if (n > alphabet) return false;
    std::uint8_t len[kNumT > 17 ? kNumT : 17] = {};
    for (int i = 0; i < n;) {
        int l = static_cast<int>(bits.get(3));
        if (l == 7) {
            while (bits.get(1)) {
                if (++l > kMaxCodeLength) return false;
            }
        }
        len[i++] = static_cast<std::uint8_t>(l);
        if (zeroSkip && i == 3) {
            int z = static_cast<int>(bits.get(2));
            if (i + z > n) return false;
            i += z;  // already zero
        }
    }
    return table.init(len, alphabet);
}

// Decoding one literal is a chain of dependent steps (look up, shift by its length, look up
// again); two literals per step break it when the second lookup can start before the first
// length is known: it is made for the likeliest lengths L-1, L and L+1 at once and the one
// that fits is kept. That pays where nearly every symbol is a literal of about one length,
// as in the compressed streams of a PDF (codes of 7 to 9 bits); elsewhere the guess would
// miss too often. Returns L, or 0 when under 7/8 of the block's symbols (by their code
// lengths) are literals of those lengths.
int literalPairLength(const std::uint8_t* len) {
    std::uint64_t all = 0, byLength[HuffmanDecoder::kFastBits + 2] = {};
    for (int i = 0; i < kNumC; ++i) {
        if (len[i] == 0) continue;
        const std::uint64_t weight = std::uint64_t(1) << (16 - len[i]);
        all += weight;
        if (i < 256 && len[i] <= HuffmanDecoder::kFastBits) byLength[len[i]] += weight;
    }
    int best = 0;
    std::uint64_t bestWeight = 0;
    for (int l = 2; l < HuffmanDecoder::kFastBits; ++l) {
        const std::uint64_t w = byLength[l - 1] + byLength[l] + byLength[l + 1];
        if (w > bestWeight) best = l, bestWeight = w;
    }
    return bestWeight * 8 >= all * 7 ? best : 0;
}

bool LhDecoder::State::readCLengths() {
    pairLength = 0;
    int n = static_cast<int>(bits.get(kCBits));
    if (n == 0) {
        int only = static_cast<int>(bits.get(kCBits));
        if (only >= kNumC) return false;
        c.initSingle(only);
        return true;
    }
    if (n > kNumC) return false;
    std::uint8_t len[kNumC] = {};
    for (int i = 0; i < n;) {
        int sym = t.decode(bits);
        if (sym < 0) return false;
        if (sym > 2) {
            len[i++] = static_cast<std::uint8_t>(sym - 2);
            continue;
        }
        int run = sym == 0   ? 1
                  : sym == 1 ? static_cast<int>(bits.get(4)) + 3
                             : static_cast<int>(bits.get(kCBits)) + 20;
        if (i + run > n) return false;
        i += run;
    }
    pairLength = literalPairLength(len);
    return c.init(len, kNumC);
}

bool LhDecoder::State::readBlockHeader() {
    blockLeft = bits.get(16);
    if (blockLeft == 0) return false;  // never written by a sound encoder
    return readPtLengths(t, kNumT, kTBits, true) && readCLengths() &&
           readPtLengths(pos, p.np, p.pBits, false);
}

// Copies a match within the ring. Away from the ring's end it moves eight bytes at a time:
// a distance of eight or more means every eight bytes read were written before, and the up
// to seven bytes written past the match lie far behind the window (the ring is at least
// twice the window) and are written again before anything reads them.
inline void copyMatch(unsigned char* r, std::uint64_t w, std::uint64_t from, std::uint32_t offset,
                      std::uint64_t length) {
    constexpr std::uint64_t mask = LhDecoder::kRing - 1;
    const std::uint64_t dst = w & mask, src = from & mask;
    const bool inside =
        w > offset && dst + length + 8 <= LhDecoder::kRing && src + length + 8 <= LhDecoder::kRing;
    if (inside && offset >= 7) {
        for (std::uint64_t i = 0; i < length; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, r + src + i, 8);
            std::memcpy(r + dst + i, &v, 8);
        }
    } else if (inside && offset == 0) {
        std::memset(r + dst, r[src], length);
    } else {
        for (std::uint64_t i = 0; i < length; ++i) r[(w + i) & mask] = r[(from + i) & mask];
    }
}

void LhDecoder::State::produce() {
    const std::uint64_t mask = kRing - 1;
    const std::uint64_t entryEnd = written + left;
    // A symbol may start while the undelivered bytes leave room for one longest match
    // without overwriting the window behind them.
    const std::uint64_t room = kRing - (std::uint64_t(1) << p.dictBits) - kMaxMatch;
    const std::uint64_t limit = std::min(entryEnd, delivered + room + 1);
    unsigned char* r = ring.data();
    std::uint64_t w = written;
    BitReader::Window in = bits.save();
    // Kept in a local for the same reason as the reader's state.
    std::uint32_t symbolsLeft = blockLeft;
    const std::uint16_t* literals = c.table();
    int pairLen = pairLength;
    while (w < limit) {
        if (symbolsLeft == 0) {
            bits.restore(in);
            const bool ok = readBlockHeader();
            in = bits.save();
            symbolsLeft = blockLeft;
            literals = c.table();
            pairLen = pairLength;
            if (!ok) {
                failed = true;
                break;
            }
        }
        // Symbols that may all start before the limit: each writes at most kMaxMatch bytes.
        const std::uint64_t safe = std::max<std::uint64_t>(1, (limit - w) / kMaxMatch);
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(symbolsLeft, safe));
        symbolsLeft -= n;
        // Compiled twice: the loop without pairs keeps its registers to itself. The reader's
        // window and the counts come in and go out by value, so that they stay in registers.
        struct Run {
            BitReader::Window in;
            std::uint64_t w;
            std::uint32_t n;
        };
        auto symbols = [&]<bool Pairs>(BitReader::Window in, std::uint64_t w,
                                       std::uint32_t n) -> Run {
            while (n > 0) {
                // Literals first, four per refill (a literal in the lookup table has a code of at
                // most kFastBits bits), written straight into the ring up to its end.
                unsigned char* const start = r + (w & mask);
                unsigned char* const stop = start + std::min<std::uint64_t>(n, kRing - (w & mask));
                unsigned char* o = start;
                constexpr int kIndexShift = 64 - HuffmanDecoder::kFastBits;
                auto literal = [&] {
                    const std::uint16_t e = literals[in.acc >> kIndexShift];
                    if (e < HuffmanDecoder::kLiteral) return false;
                    in.skip(e & 0xF);
                    *o++ = static_cast<unsigned char>(e >> 4);
                    return true;
                };
                // Two literals (see literalPairLength()); false, with nothing taken, when the
                // first is no literal or of another length, or the second is no literal.
                auto pair = [&] {
                    const std::uint64_t a = in.acc;
                    const std::uint16_t e1 = literals[a >> kIndexShift];
                    const std::uint16_t below = literals[(a << (pairLen - 1)) >> kIndexShift];
                    const std::uint16_t at = literals[(a << pairLen) >> kIndexShift];
                    const std::uint16_t above = literals[(a << (pairLen + 1)) >> kIndexShift];
                    const int l1 = e1 & 0xF;
                    const std::uint16_t e2 = l1 == pairLen ? at : l1 > pairLen ? above : below;
                    if ((e1 & e2) < HuffmanDecoder::kLiteral ||
                        static_cast<unsigned>(l1 - pairLen + 1) > 2)
                        return false;
                    in.skip(l1 + (e2 & 0xF));
                    o[0] = static_cast<unsigned char>(e1 >> 4);
                    o[1] = static_cast<unsigned char>(e2 >> 4);
                    o += 2;
                    return true;
                };
                if constexpr (Pairs) {
                    // Up to 48 bits per refill: two pairs, or a pair and a literal.
                    while (stop - o >= 4 && in.top()) {
                        if (pair() && pair()) continue;
                        if (!literal()) break;
                    }
                } else {
                    while (stop - o >= 4 && in.top())
                        if (!literal() || !literal() || !literal() || !literal()) break;
                }
                n -= static_cast<std::uint32_t>(o - start);
                w += static_cast<std::uint64_t>(o - start);
                if (n == 0) break;
                --n;
                if (!in.top()) {  // near the end of the reader's buffer
                    bits.restore(in);
                    bits.refill();
                    in = bits.save();
                }
                // 48 bits hold the longest symbol: C and P codes of 16 bits, 16 bits of position.
                int len;
                const int sym = c.decode(in.acc, len);
                in.skip(len);
                if (sym < 256) {
                    if (sym < 0) {
                        ++n;  // not decoded
                        break;
                    }
                    r[w++ & mask] = static_cast<unsigned char>(sym);
                    continue;
                }
                const int k = pos.decode(in.acc, len);
                in.skip(len);
                if (k < 0) {
                    ++n;
                    break;
                }
                std::uint32_t offset = 0;
                if (k > 0) {
                    const int extra = k - 1;
                    offset = (1u << extra) +
                             (extra ? static_cast<std::uint32_t>(in.acc >> (64 - extra)) : 0u);
                    in.skip(extra);
                }
                const std::uint64_t length =
                    std::min<std::uint64_t>(sym - 256 + kMinMatch, entryEnd - w);
                const std::uint64_t from =
                    w - offset - 1;  // wraps below 0 into the space-filled ring
                copyMatch(r, w, from, offset, length);
                w += length;
            }
            return {in, w, n};
        };
        const Run done = pairLen ? symbols.template operator()<true>(in, w, n)
                                 : symbols.template operator()<false>(in, w, n);
        in = done.in;
        w = done.w;
        n = done.n;
        if (n > 0) {  // a pattern no code has
            failed = true;
            break;
        }
    }
    bits.restore(in);
    blockLeft = symbolsLeft;
    left -= w - written;
    written = w;
    // Far more padding than a table can ask for means the data was cut short.
    if (bits.overrun() > 64 || bits.sourceError()) failed = true;
}

LhDecoder::LhDecoder(Method method, ByteSource& in, std::uint64_t originalSize)
    : s_(std::make_unique<State>(method, in, originalSize)) {}

LhDecoder::LhDecoder(Method method, ByteSource& in, std::uint64_t originalSize,
                     const unsigned char* history, std::size_t historySize)
    : LhDecoder(method, in, originalSize) {
    // A match reaching back before the start reads from the ring's end (see State).
    const std::size_t n = std::min(historySize, std::size_t{1} << s_->p.dictBits);
    if (n > 0) std::memcpy(s_->ring.data() + kRing - n, history + historySize - n, n);
}
LhDecoder::~LhDecoder() = default;

bool LhDecoder::failed() const {
    return s_->failed;
}

std::size_t LhDecoder::next(const unsigned char*& data, std::size_t max) {
    State& s = *s_;
    if (s.failed) return 0;
    if (s.written == s.delivered) {
        if (s.left == 0) return 0;
        s.produce();
        if (s.written == s.delivered) return 0;
    }
    const std::size_t at = static_cast<std::size_t>(s.delivered & (State::kRing - 1));
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({s.written - s.delivered, max, State::kRing - at}));
    data = &s.ring[at];
    s.delivered += n;
    return n;
}

std::size_t LhDecoder::read(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    const unsigned char* p;
    while (done < size) {
        const std::size_t n = next(p, size - done);
        if (n == 0) break;
        std::memcpy(out + done, p, n);
        done += n;
    }
    return done;
}

}  // namespace lha
