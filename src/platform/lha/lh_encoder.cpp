// LZ77 + Huffman encoder of the -lh5- family: the match finder (match_finder.h) feeds a
// parser, the least-cost one by default (optimal_parser.h, described with the cost rule in
// encode_cost.h) or one-step lazy evaluation (a literal is sent when the next position starts
// a longer match); the block writer (block_writer.h) turns the choices into blocks.
#include "platform/lha/lh_encoder.h"

#include <algorithm>
#include <memory>

#include "platform/lha/block_writer.h"
#include "platform/lha/encode_cost.h"
#include "platform/lha/match_finder.h"
#include "platform/lha/optimal_parser.h"

namespace lha {
namespace {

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
        if (!worthMatching(curLen, curDist)) curLen = 0;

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