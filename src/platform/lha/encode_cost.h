#pragma once
// The cost rule of the -lh5- family encoder, in one place: how many bits a literal or a
// match is expected to take, which the parser minimises and the block writer's code
// lengths realise.
//
// Today's default parser (EncoderTuning::optimalParse) works on chunks of 32 KiB. For every
// position it asks the match finder (match_finder.h: hash chains over 3-byte prefixes, 4-byte
// ones for text) for the longest match within the window, then chooses literals and matches
// for the whole chunk by dynamic programming over these costs, trying the shorter lengths of
// each short match too (optimal_parser.h). Prices come from the code lengths of the previous
// block (binary data), or, for text, from a greedy walk of the chunk itself. In data without
// repeats (a PDF's compressed streams) the search only probes every other position's newest
// candidate until three bytes repeat, then resumes in full; inside a long match the next
// positions inherit its remainder. Only the islands of positions that matches tie together
// are parsed; the literals between them go to the block writer in runs. The
// block writer (block_writer.h) then builds each block's Huffman tables from what was chosen.
//
// Costs are in bits: a C symbol's code length (a symbol not seen yet priced as a long code,
// 14 bits); a match adds its position code's length (8 bits when not seen yet) and the
// position's extra bits below the leading one.

#include <cstdint>

#include "platform/lha/lh_method.h"

namespace lha {

// The P symbol of a match offset (distance - 1): its bit length; symbol k covers offsets
// 2^(k-1) .. 2^k - 1 and is followed by k - 1 extra bits.
inline int positionCode(unsigned offset) {
    return offset ? 32 - __builtin_clz(offset) : 0;
}

constexpr std::uint16_t kUnseenCCost = 14;
constexpr std::uint16_t kUnseenPCost = 8;

// Bit costs of every C and P symbol (extra bits included) from code lengths.
inline void costsFromLengths(const std::uint8_t* cLen, const std::uint8_t* pLen, int np,
                             std::uint16_t* cCost, std::uint16_t* pCost) {
    for (int i = 0; i < kNumC; ++i) cCost[i] = cLen[i] ? cLen[i] : kUnseenCCost;
    for (int k = 0; k < np; ++k)
        pCost[k] =
            static_cast<std::uint16_t>((pLen[k] ? pLen[k] : kUnseenPCost) + (k > 1 ? k - 1 : 0));
}

// A three-byte match further back than this costs more bits than three literals.
constexpr unsigned kFarthestShortMatch = 4096;
inline bool worthMatching(int length, unsigned distance) {
    return length > kMinMatch || distance <= kFarthestShortMatch;
}

}  // namespace lha
