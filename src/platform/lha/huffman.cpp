// Code lengths: a plain Huffman tree built with two queues over the frequency-sorted leaves,
// then limited to the maximum by moving overflowing leaves up and repairing the Kraft sum,
// the leaf-count adjustment LHA encoders have always used. Decoding: a 12-bit lookup table,
// and for longer codes the canonical count walk (as in zlib's puff).
#include "platform/lha/huffman.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

namespace lha {

void buildCodeLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths) {
    std::fill(lengths, lengths + count, 0);
    std::vector<int> leaves;
    for (int i = 0; i < count; ++i)
        if (freq[i]) leaves.push_back(i);
    const int n = static_cast<int>(leaves.size());
    if (n < 2) return;
    std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return freq[a] < freq[b]; });

    // Nodes 0..n-1 are the leaves in sorted order, n.. the internal nodes in creation order.
    std::vector<std::uint64_t> weight(2 * n - 1);
    std::vector<int> parent(2 * n - 1, -1);
    for (int i = 0; i < n; ++i) weight[i] = freq[leaves[i]];
    int nextLeaf = 0, nextInner = n, made = n;
    auto takeSmallest = [&]() {
        if (nextLeaf < n && (nextInner >= made || weight[nextLeaf] <= weight[nextInner]))
            return nextLeaf++;
        return nextInner++;
    };
    while (made < 2 * n - 1) {
        int a = takeSmallest();
        int b = takeSmallest();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
        ++made;
    }
    // Depth of each node; internal nodes were made after their children, so walk downwards.
    std::vector<int> depth(2 * n - 1, 0);
    for (int i = 2 * n - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

    std::vector<int> perLength(64, 0);
    for (int i = 0; i < n; ++i) ++perLength[std::min(depth[i], 63)];
    for (int l = maxLength + 1; l < 64; ++l) {
        perLength[maxLength] += perLength[l];
        perLength[l] = 0;
    }
    std::uint64_t kraft = 0;
    for (int l = 1; l <= maxLength; ++l) kraft += std::uint64_t(perLength[l]) << (maxLength - l);
    const std::uint64_t full = std::uint64_t(1) << maxLength;
    while (kraft > full) {
        // Lengthen one leaf from the longest non-full level below the maximum and put a
        // maximum-length leaf beside it: each round takes 2^0 off the sum.
        --perLength[maxLength];
        for (int l = maxLength - 1; l > 0; --l) {
            if (perLength[l]) {
                --perLength[l];
                perLength[l + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The most frequent symbols get the shortest codes (leaves are sorted ascending).
    int leaf = n - 1;
    for (int l = 1; l <= maxLength; ++l)
        for (int k = 0; k < perLength[l]; ++k)
            lengths[leaves[leaf--]] = static_cast<std::uint8_t>(l);
}

void buildCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
    unsigned perLength[18] = {};
    for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    unsigned next[18] = {};
    unsigned code = 0;
    for (int l = 1; l <= 16; ++l) {
        code = (code + perLength[l - 1]) << 1;
        next[l] = code;
    }
    for (int i = 0; i < count; ++i)
        codes[i] = lengths[i] ? static_cast<std::uint16_t>(next[lengths[i]]++) : 0;
}

void HuffmanDecoder::initSingle(int symbol) {
    std::fill(std::begin(fast_), std::end(fast_), entry(symbol, 0));
}

bool HuffmanDecoder::init(const std::uint8_t* lengths, int count) {
    std::memset(countPerLength_, 0, sizeof countPerLength_);
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 16) return false;
        ++countPerLength_[lengths[i]];
    }
    countPerLength_[0] = 0;
    // Over-subscribed lengths describe no code at all; an incomplete set is decoded as far as
    // it goes and a missing pattern reported when met.
    int left = 1;
    for (int l = 1; l <= 16; ++l) {
        left = (left << 1) - countPerLength_[l];
        if (left < 0) return false;
    }
    unsigned offsets[18] = {};
    for (int l = 1; l <= 16; ++l) offsets[l + 1] = offsets[l] + countPerLength_[l];
    sorted_.assign(offsets[17], 0);
    for (int i = 0; i < count; ++i)
        if (lengths[i]) sorted_[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);

    std::memset(fast_, 0, sizeof fast_);
    std::uint16_t codes[1024];
    buildCodes(lengths, count, codes);
    for (int i = 0; i < count; ++i) {
        int l = lengths[i];
        if (l == 0 || l > kFastBits) continue;
        unsigned first = unsigned(codes[i]) << (kFastBits - l);
        unsigned span = 1u << (kFastBits - l);
        const std::uint16_t e = entry(i, l);
        if (span < 4) {
            std::fill_n(fast_ + first, span, e);
            continue;
        }
        // Spans of four and more are aligned to four entries: eight bytes per store (a
        // table is built per block, and a small file is little more than one block).
        const std::uint64_t four = e * 0x0001000100010001u;
        for (unsigned k = 0; k < span; k += 4) std::memcpy(fast_ + first + k, &four, 8);
    }
    return true;
}

int HuffmanDecoder::decodeSlow(std::uint32_t bits, int& len) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 16; ++l) {
        code |= (bits >> (16 - l)) & 1;
        int n = countPerLength_[l];
        if (code - first < n) {
            len = l;
            return sorted_[index + code - first];
        }
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    len = 0;
    return -1;
}

}  // namespace lha
