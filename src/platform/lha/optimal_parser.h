#pragma once
// The default parser of the -lh5- family encoder (the cost rule and a description of the
// whole: encode_cost.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/lha/block_writer.h"
#include "platform/lha/encode_cost.h"
#include "platform/lha/huffman.h"
#include "platform/lha/match_finder.h"

namespace lha {

// Chooses literals and matches for [pos, pos + n) by dynamic programming over estimated
// bit costs, each position offering its longest match (any shorter length of it allowed)
// or a literal, then emits the cheapest path.
class OptimalParser {
  public:
    static constexpr std::size_t kChunk = 32768;
    // Lengths from here on are taken whole: long repeats gain nothing from being split.
    static constexpr int kTakeWhole = 48;
    // What the parser does per kind of data; text repeats itself often and in short
    // pieces, so a better price list pays there and long searches pay less.
    struct Mode {
        int maxChain;  // 0: the tuning's
        // After a match longer than this the next positions inherit its remainder
        // unsearched: a third less time for 0.2 % more output on text.
        int inherit;
        // Shorter lengths of a match are tried up to this one; splits further in gain little.
        int shortestSplits;
        bool ownPrices;  // price each chunk by its own statistics
    };
    static constexpr Mode kBinary{0, 16, 18, false};
    // Text: 8 candidates and inheriting after 8 take a tenth less time than 12 and 10 for
    // 0.6 % more output, still 0.3 % under jlha's -lh5- on the benchmark's text.
    static constexpr Mode kText{8, 8, 10, true};

    void setMode(const Mode& m) { mode_ = m; }
    const Mode& mode() const { return mode_; }

    [[nodiscard]] bool run(MatchFinder& mf, BlockWriter& bw, std::uint64_t pos, std::size_t n) {
        std::uint16_t cCost[kNumC], pCost[17];
        bw.costs(cCost, pCost);
        search(mf, pos, n);
        if (starts_ == 0) return bw.literals(mf.pointer(pos), n);  // nothing to choose
        if (mode_.ownPrices) {
            // The chunk's own symbol statistics, from taking every longest match whole,
            // price the parse: for a file of one chunk the costs of the previous block are
            // only guesses. (A rough least-cost parse in place of the greedy walk gave the
            // same prices at a tenth more time.)
            priceFromGreedy(mf, pos, n, cCost, pCost);
        }
        // Islands: runs of positions tied together by matches. No match crosses an island's
        // end, so every path through the island meets there and each island is parsed
        // alone; between islands lie literals only.
        std::size_t i = 0;
        for (std::size_t k = 0; k < starts_;) {
            const std::size_t first = start_[k];
            std::size_t last = first + len_[first];
            for (++k; k < starts_ && start_[k] < last; ++k)
                last = std::max<std::size_t>(last, start_[k] + len_[start_[k]]);
            if (first > i && !bw.literals(mf.pointer(pos + i), first - i)) return false;
            parse(mf, pos, first, last, cCost, pCost, mode_.shortestSplits);
            if (!emit(mf, bw, pos, first, last)) return false;
            i = last;
        }
        return i == n || bw.literals(mf.pointer(pos + i), n - i);
    }

    void reset() { misses_ = 0; }

  private:
    // The longest match at every position of [pos, pos + n) into len_ and dist_ (length 0:
    // none), and the positions with a match into start_.
    void search(MatchFinder& mf, std::uint64_t pos, std::size_t n) {
        const int inherit = mode_.inherit;
        starts_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (misses_ > kMissesBeforeProbing && mf.canProbe()) {
                // Deep in data without repeats (the compressed streams of a PDF): only some
                // positions are entered in the chains and only their newest candidate is
                // glanced at, until one shares three bytes.
                const std::size_t to = static_cast<std::size_t>(mf.probe(pos + i, pos + n) - pos);
                std::memset(&len_[i], 0, (to - i) * sizeof len_[0]);
                misses_ = 0;  // full search for a while
                i = to;
                if (i == n) break;
            }
            mf.insert(pos + i);
            if (i > 0 && len_[i - 1] > inherit) {
                // Inside a long match the rest of it is the match here too; searching
                // again would compare up to 256 bytes per candidate for nothing.
                len_[i] = static_cast<std::uint16_t>(len_[i - 1] - 1);
                dist_[i] = dist_[i - 1];
                start_[starts_++] = static_cast<std::uint16_t>(i);
                continue;
            }
            unsigned d = 0;
            int len = mf.longest(pos + i, 0, d);
            len = static_cast<int>(std::min<std::size_t>(len, n - i));
            if (!worthMatching(len, d)) len = 0;
            if (len < kMinMatch) {
                len_[i] = 0;
                ++misses_;
                continue;
            }
            len_[i] = static_cast<std::uint16_t>(len);
            dist_[i] = static_cast<std::uint16_t>(d - 1);
            start_[starts_++] = static_cast<std::uint16_t>(i);
            misses_ = 0;
        }
    }

    // Least-cost choice per position of the island [first, last) into choice_.
    void parse(const MatchFinder& mf, std::uint64_t pos, std::size_t first, std::size_t last,
               const std::uint16_t* cCost, const std::uint16_t* pCost, int splits) {
        cost_[last] = 0;
        for (std::size_t i = last; i-- > first;) {
            std::uint32_t best = cCost[mf.at(pos + i)] + cost_[i + 1];
            std::uint16_t choice = 0;
            if (int len = len_[i]) {
                const std::uint32_t pc = pCost[positionCode(dist_[i])];
                // Every shorter length of a short match, only the whole of a long one.
                int upTo = len >= kTakeWhole ? kMinMatch - 1 : std::min(len - 1, splits);
                for (int l = kMinMatch; l <= upTo; ++l) {
                    std::uint32_t c = cCost[l - kMinMatch + 256] + pc + cost_[i + l];
                    if (c < best) best = c, choice = static_cast<std::uint16_t>(l);
                }
                std::uint32_t whole = cCost[len - kMinMatch + 256] + pc + cost_[i + len];
                if (whole < best) best = whole, choice = static_cast<std::uint16_t>(len);
            }
            cost_[i] = best;
            choice_[i] = choice;
        }
    }

    // The cheapest path through the island [first, last).
    [[nodiscard]] bool emit(const MatchFinder& mf, BlockWriter& bw, std::uint64_t pos,
                            std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last;) {
            if (choice_[i] == 0) {
                std::size_t run = 1;
                while (i + run < last && choice_[i + run] == 0) ++run;
                if (!bw.literals(mf.pointer(pos + i), run)) return false;
                i += run;
            } else {
                if (!bw.match(choice_[i], dist_[i])) return false;
                i += choice_[i];
            }
        }
        return true;
    }

    // Bit costs from the symbol counts of a greedy walk over the longest matches (as the
    // block writer would build its tables); a symbol the walk did not use is priced as a
    // long code.
    void priceFromGreedy(const MatchFinder& mf, std::uint64_t pos, std::size_t n,
                         std::uint16_t* cCost, std::uint16_t* pCost) const {
        std::uint32_t cFreq[kNumC] = {}, pFreq[17] = {};
        for (std::size_t i = 0; i < n;) {
            if (len_[i] == 0) {
                ++cFreq[mf.at(pos + i)];
                ++i;
            } else {
                ++cFreq[len_[i] - kMinMatch + 256];
                ++pFreq[positionCode(dist_[i])];
                i += len_[i];
            }
        }
        std::uint8_t cLen[kNumC], pLen[17];
        buildCodeLengths(cFreq, kNumC, kMaxCodeLength, cLen);
        buildCodeLengths(pFreq, 17, kMaxCodeLength, pLen);
        costsFromLengths(cLen, pLen, 17, cCost, pCost);
    }

    // After this many positions without a match the search only probes (MatchFinder::probe)
    // until three bytes repeat. In a PDF's compressed streams a match is rare and worth a
    // few bits; where one turns up the full search resumes at once, so the plain parts
    // between streams lose little. Probing from 256 misses on took more time for
    // 60 bytes less output on the benchmark's PDFs.
    static constexpr std::uint32_t kMissesBeforeProbing = 64;
    std::uint32_t misses_ = 0;  // positions since the last match found
    Mode mode_ = kBinary;
    std::uint16_t len_[kChunk], dist_[kChunk], choice_[kChunk];
    std::uint16_t start_[kChunk];  // positions with a match, ascending
    std::size_t starts_ = 0;
    std::uint32_t cost_[kChunk + 1];
};

}  // namespace lha
