// LZ77 + Huffman encoder of the -lh5- family: the match finder (match_finder.h) feeds a
// parser with one step of lazy evaluation (a literal is sent when the next position starts a
// longer match, as zlib's deflate does); the block writer (block_writer.h) turns the choices
// into blocks.
//
// In binary data without repeats (the compressed streams of a PDF, 93 % of its bytes) the
// search only probes: after 64 positions without a match, every other position is entered and
// its newest candidate glanced at, until one shares three bytes; then the full search resumes.
// Literals go to the block writer in runs, straight from the window.
#include "platform/lha/lh_encoder.h"

#include <algorithm>
#include <array>

#include "platform/lha/block_writer.h"
#include "platform/lha/crc16.h"
#include "platform/lha/match_finder.h"

namespace lha {
namespace {

// Positions parsed between two refills of the window.
constexpr std::size_t kChunk = 32768;
// After this many positions without a match the search only probes (MatchFinder::probe)
// until three bytes repeat. In a PDF's compressed streams a match is rare and worth a few
// bits; where one turns up the full search resumes at once, so the plain parts between
// streams lose little.
constexpr std::uint32_t kMissesBeforeProbing = 64;

// Whether the first bytes of a stream read as text: at most one in sixteen is a control
// byte (other than tab, line feed, form feed, carriage return) or a byte of 0x80 and above
// (UTF-8 text in Latin script stays well below). The compressed streams of a PDF are about
// half such bytes, and they begin within its first few KiB.
bool looksLikeText(const unsigned char* p, std::size_t n) {
    static constexpr auto kOdd = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[c] = c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r');
        return t;
    }();
    // Some 1024 bytes spread over them tell as well as all of them.
    const std::size_t step = std::max<std::size_t>(1, n / 1024);
    std::size_t odd = 0, seen = 0;
    for (std::size_t i = 0; i < n; i += step, ++seen) odd += kOdd[p[i]];
    return odd * 16 <= seen;
}

// Text: 4-byte chains, no probing. Records (binary data whose 4-byte strings mostly repeat,
// such as database pages): 4-byte chains, probing after a run of misses. Other binary data:
// 3-byte chains, probing.
enum class Mode { Text, Records, Binary };

class LazyParser {
  public:
    LazyParser(MatchFinder& mf, BlockWriter& bw, const EncoderTuning& t)
        : mf_(mf), bw_(bw), t_(t) {}

    void setMode(Mode m) { mode_ = m; }
    // Enters the `count` bytes before a piece in the tables, as if parsed, and starts there.
    void prime(std::uint64_t count) {
        const FinderView v = mf_.view();
        const std::uint64_t stop = std::min(count, v.end >= 4 ? v.end - 3 : 0);
        for (std::uint64_t q = 0; q < stop; ++q)
            mode_ == Mode::Binary ? finder::insert<false>(v, q) : finder::insert<true>(v, q);
        pos_ = litStart_ = count;
    }
    // Parses [pos_, end) (`end` within the visible bytes; matches may run up to kMaxMatch past
    // it); false when the block writer stops.
    [[nodiscard]] bool run(std::uint64_t end) {
        switch (mode_) {
            case Mode::Text:
                return run<true, false>(end);
            case Mode::Records:
                return run<true, true>(end);
            default:
                return run<false, true>(end);
        }
    }
    // Hands the literals that will not change any more to the block writer (before the window
    // moves on, or at the end of the data).
    [[nodiscard]] bool settle() {
        const std::uint64_t keep = prevLen_ >= kMinMatch ? pos_ - 1 : pos_;
        const bool ok = bw_.literals(mf_.pointer(litStart_), keep - litStart_);
        litStart_ = keep;
        return ok;
    }
    std::uint64_t position() const { return pos_; }

  private:
    template <bool Wide, bool Probe>
    bool run(std::uint64_t end);

    MatchFinder& mf_;
    BlockWriter& bw_;
    const EncoderTuning t_;
    Mode mode_ = Mode::Binary;
    std::uint64_t pos_ = 0;
    std::uint64_t litStart_ = 0;  // the first position not yet handed over
    int prevLen_ = 0;             // a match found at pos_ - 1, waiting for the lazy decision
    unsigned prevDist_ = 0;
    std::uint32_t misses_ = 0;  // positions since the last match found
};

template <bool Wide, bool Probe>
bool LazyParser::run(std::uint64_t end) {
    const FinderView v = mf_.view();
    // Positions from here on have fewer than four bytes left and are not entered.
    const std::uint64_t lastEntered = v.end >= 4 ? v.end - 4 : 0;
    const int maxChain = t_.maxChain, goodChain = t_.maxChain / 4;
    const int goodLength = Wide && Probe ? t_.recordsGoodLength : t_.goodLength,
              niceLength = t_.niceLength, lazyLimit = t_.lazyLimit;
    std::uint64_t pos = pos_;
    int prevLen = prevLen_;
    unsigned prevDist = prevDist_;
    std::uint32_t misses = misses_;
    bool ok = true;
    while (pos < end) {
        if (Probe && misses > kMissesBeforeProbing && prevLen < kMinMatch) {
            // The positions stepped over join the run of literals.
            pos = finder::probe<Wide>(v, pos, end);
            misses = 0;  // full search for a while
            if (pos >= end) break;
        }
        if (pos <= lastEntered) finder::insert<Wide>(v, pos);
        int curLen = 0;
        unsigned curDist = 0;
        if (prevLen < lazyLimit) {
            const int chain = prevLen >= goodLength ? goodChain : maxChain;
            curLen = finder::longest<Wide>(v, pos, prevLen, chain, niceLength, curDist);
        }
        if (prevLen >= kMinMatch && curLen <= prevLen) {
            const std::uint64_t start = pos - 1;
            if (!bw_.literals(v.data + litStart_, start - litStart_) ||
                !bw_.match(prevLen, prevDist - 1)) {
                ok = false;
                break;
            }
            const std::uint64_t stop = start + prevLen;
            for (const std::uint64_t to = std::min(stop, lastEntered + 1); ++pos < to;)
                finder::insert<Wide>(v, pos);
            pos = stop;
            litStart_ = pos;
            prevLen = 0;
            misses = 0;
            continue;
        }
        if (Probe) misses = curLen == 0 ? misses + 1 : 0;
        prevLen = curLen;
        prevDist = curDist;
        ++pos;
    }
    pos_ = pos;
    prevLen_ = prevLen;
    prevDist_ = prevDist;
    misses_ = misses;
    return ok;
}

// Parses from where the parser stands to the end of the source; false when the block
// writer stopped or (with `readError` set) the source failed.
bool parseToEnd(MatchFinder& mf, LazyParser& parser, bool& readError) {
    for (;;) {
        const std::uint64_t pos = parser.position();
        if (!mf.fill(pos, kChunk + kMaxMatch + 1)) {
            readError = true;
            return false;
        }
        if (pos >= mf.end()) return true;
        if (!parser.run(std::min(mf.end(), pos + kChunk)) || !parser.settle()) return false;
    }
}

// Whether most 4-byte strings of binary data repeat: of every fourth position of the first
// 16 KiB, a third or more whose four bytes were seen before (each entered in a small table by
// their hash: a collision only hides a repeat). The first 32 KiB of the PDFs of the benchmark
// score 0.01 to 0.23 (their compressed streams repeat nothing), every 2 MiB piece of the
// database copies 0.37 to 0.94.
bool looksLikeRecords(const unsigned char* p, std::size_t n) {
    n = std::min<std::size_t>(n, 16384);
    if (n < 64) return false;
    // A slot holds a string plus one, so that an empty slot (0) is no string but 0xFFFFFFFF.
    std::array<std::uint32_t, 4096> seen{};
    std::size_t repeats = 0, probes = 0;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        const std::uint32_t x = load32(p + i);
        std::uint32_t& slot = seen[(x * 2654435761u) >> 20];
        if (i % 4 == 0) {
            ++probes;
            repeats += slot == x + 1;
        }
        slot = x + 1;
    }
    return repeats * 3 >= probes;
}

// The parser's mode, from the first bytes at `from`. Text gets one block per block's worth
// of symbols: cutting blocks took 2.4 % more time on the text benchmark for 12 bytes less.
void chooseMode(const MatchFinder& mf, LazyParser& parser, BlockWriter& bw, std::uint64_t from) {
    const std::uint64_t n = mf.end() > from ? mf.end() - from : 0;
    const unsigned char* p = mf.pointer(from);
    const std::size_t sample = static_cast<std::size_t>(std::min<std::uint64_t>(n, 32768));
    const Mode mode = looksLikeText(p, sample)      ? Mode::Text
                      : looksLikeRecords(p, sample) ? Mode::Records
                                                    : Mode::Binary;
    parser.setMode(mode);
    bw.allowCuts(mode != Mode::Text);
}

}  // namespace

EncodeResult encodeLh(Method method, ByteSource& in, ByteSink& out, std::uint64_t giveUpAt,
                      const EncoderTuning& tuning) {
    const LhParams p = paramsFor(method);
    MatchFinder mf(p, in);
    BlockWriter bw(p, out, giveUpAt, std::clamp(tuning.blockSymbols, 1, 65535),
                   std::max(tuning.partSymbols, 0));
    LazyParser parser(mf, bw, tuning);
    EncodeResult r{EncodeResult::Outcome::Done};
    if (!mf.fill(0, kChunk + kMaxMatch + 1)) {
        r.outcome = EncodeResult::Outcome::ReadError;
        return r;
    }
    chooseMode(mf, parser, bw, 0);
    bool readError = false;
    if (!parseToEnd(mf, parser, readError) || !bw.finish()) {
        if (readError) {
            r.outcome = EncodeResult::Outcome::ReadError;
            return r;
        }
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

PieceResult encodeLhPiece(Method method, ByteSource& in, std::uint64_t primed, ByteSink& out,
                          const EncoderTuning& tuning) {
    const LhParams p = paramsFor(method);
    PieceResult r{PieceResult::Outcome::Done};
    if (primed > (std::uint64_t(1) << p.dictBits)) {
        r.outcome = PieceResult::Outcome::ReadError;  // a caller's mistake; never written
        return r;
    }
    MatchFinder mf(p, in);
    BlockWriter bw(p, out, UINT64_MAX, std::clamp(tuning.blockSymbols, 1, 65535),
                   std::max(tuning.partSymbols, 0));
    LazyParser parser(mf, bw, tuning);
    // The primed bytes and a chunk after them fit the finder's buffer in one fill.
    if (!mf.fill(0, static_cast<std::size_t>(primed) + kChunk + kMaxMatch + 1) ||
        mf.end() < primed) {
        r.outcome = PieceResult::Outcome::ReadError;
        return r;
    }
    const std::uint16_t primedCrc = crc16(0, mf.pointer(0), static_cast<std::size_t>(primed));
    chooseMode(mf, parser, bw, primed);
    parser.prime(primed);
    bool readError = false;
    int tailBits = 0;
    if (!parseToEnd(mf, parser, readError) || !bw.finishPiece(tailBits)) {
        r.outcome = readError ? PieceResult::Outcome::ReadError : PieceResult::Outcome::WriteError;
        return r;
    }
    r.inputSize = mf.end() - primed;
    r.bits = bw.written() * 8 - (tailBits ? 8 - tailBits : 0);
    // The finder's CRC covers the primed bytes too: CRC(P then X) = CRC(P then |X| zeros)
    // XOR CRC(X).
    r.crc = static_cast<std::uint16_t>(mf.crc() ^ crc16Combine(primedCrc, 0, r.inputSize));
    return r;
}

}  // namespace lha
