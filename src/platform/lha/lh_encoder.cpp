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

#include "platform/lha/block_writer.h"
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
bool looksLikeText(const MatchFinder& mf, std::uint64_t n) {
    std::uint64_t odd = 0;
    const unsigned char* p = mf.pointer(0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        odd += c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r');
    }
    return odd * 16 <= n;
}

class LazyParser {
  public:
    LazyParser(MatchFinder& mf, BlockWriter& bw, const EncoderTuning& t)
        : mf_(mf), bw_(bw), t_(t) {}

    // Parses [pos_, end) (`end` within the visible bytes; matches may run up to kMaxMatch past
    // it); false when the block writer stops.
    [[nodiscard]] bool run(std::uint64_t end);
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
    MatchFinder& mf_;
    BlockWriter& bw_;
    const EncoderTuning t_;
    std::uint64_t pos_ = 0;
    std::uint64_t litStart_ = 0;  // the first position not yet handed over
    int prevLen_ = 0;             // a match found at pos_ - 1, waiting for the lazy decision
    unsigned prevDist_ = 0;
    std::uint32_t misses_ = 0;  // positions since the last match found
};

bool LazyParser::run(std::uint64_t end) {
    const bool probing = !mf_.textMode();
    std::uint64_t pos = pos_;
    int prevLen = prevLen_;
    unsigned prevDist = prevDist_;
    std::uint32_t misses = misses_;
    bool ok = true;
    while (pos < end) {
        if (probing && misses > kMissesBeforeProbing && prevLen < kMinMatch) {
            // The positions stepped over join the run of literals.
            pos = mf_.probe(pos, end);
            misses = 0;  // full search for a while
            if (pos >= end) break;
        }
        mf_.insert(pos);
        int curLen = 0;
        unsigned curDist = 0;
        if (prevLen < t_.lazyLimit) {
            const int chain = prevLen >= t_.goodLength ? t_.maxChain / 4 : t_.maxChain;
            curLen = mf_.longest(pos, prevLen, chain, t_.niceLength, curDist);
        }
        if (prevLen >= kMinMatch && curLen <= prevLen) {
            const std::uint64_t start = pos - 1;
            if (!bw_.literals(mf_.pointer(litStart_), start - litStart_) ||
                !bw_.match(prevLen, prevDist - 1)) {
                ok = false;
                break;
            }
            const std::uint64_t stop = start + prevLen;
            for (++pos; pos < stop; ++pos) mf_.insert(pos);
            litStart_ = pos;
            prevLen = 0;
            misses = 0;
            continue;
        }
        misses = curLen == 0 ? misses + 1 : 0;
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

}  // namespace

EncodeResult encodeLh(Method method, ByteSource& in, ByteSink& out, std::uint64_t giveUpAt,
                      const EncoderTuning& tuning) {
    const LhParams p = paramsFor(method);
    MatchFinder mf(p, in);
    BlockWriter bw(p, out, giveUpAt, std::clamp(tuning.blockSymbols, 1, 65535));
    LazyParser parser(mf, bw, tuning);
    EncodeResult r{EncodeResult::Outcome::Done};
    auto stopped = [&]() {
        r.outcome = bw.writeFailed() ? EncodeResult::Outcome::WriteError
                                     : EncodeResult::Outcome::NotSmaller;
        r.inputSize = mf.end();
        r.outputSize = bw.written();
        return r;
    };
    for (bool first = true;; first = false) {
        const std::uint64_t pos = parser.position();
        if (!mf.fill(pos, kChunk + kMaxMatch + 1)) {
            r.outcome = EncodeResult::Outcome::ReadError;
            return r;
        }
        if (first) mf.setTextMode(looksLikeText(mf, std::min<std::uint64_t>(mf.end(), 32768)));
        if (pos >= mf.end()) break;
        if (!parser.run(std::min(mf.end(), pos + kChunk)) || !parser.settle()) return stopped();
    }
    if (!bw.finish()) return stopped();
    r.inputSize = mf.end();
    r.outputSize = bw.written();
    r.crc = mf.crc();
    return r;
}

}  // namespace lha
