// CRC-16/ARC, processing the bytes least-significant bit first: table-driven ("slicing by
// eight"), and on processors with carry-less multiplication sixteen bytes per step by folding.
#include "platform/lha/crc16.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lha {
namespace {

// Eight tables: table[k][b] is the CRC of byte b followed by k zero bytes, so eight input
// bytes are folded per step.
constexpr std::array<std::array<std::uint16_t, 256>, 8> makeTables() {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[0][i] = static_cast<std::uint16_t>(c);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>(t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8));
    return t;
}

constexpr auto kTables = makeTables();

std::uint16_t crc16Table(std::uint16_t crc, const unsigned char* p, std::size_t size) {
    unsigned c = crc;
    while (size >= 8) {
        c ^= p[0] | (p[1] << 8);
        c = kTables[7][c & 0xFF] ^ kTables[6][c >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
            kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size--) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return static_cast<std::uint16_t>(c);
}

#if defined(__x86_64__)

// Folding. The CRC of a message M is M(x) * x^16 mod P(x), P = x^16 + x^15 + x^2 + 1, where the
// first bit of M is its highest power. Sixteen bytes loaded into a register hold a polynomial
// of degree < 128 with bit i standing for x^(127 - i); its low half A and high half B give
// X = A x^64 + B, and X x^128 = A x^192 + B x^128 is congruent to A (x^192 mod P) + B (x^128
// mod P), which two carry-less products compute. A product of two halves whose bit j stands for
// x^(63 - j) has bit m standing for x^(126 - m), one power short of the register's reading, so
// the constants are taken one power lower. The folded value is congruent to the message, so
// the CRC of its sixteen bytes is the message's CRC.

// x^n mod P, bit d standing for x^d.
constexpr std::uint32_t powerModP(int n) {
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    return r;
}

// A polynomial of degree < 16 as the low or high half of a register: bit j for x^(63 - j).
constexpr std::uint64_t asHalf(std::uint32_t r) {
    std::uint64_t v = 0;
    for (int d = 0; d < 16; ++d)
        if (r & (1u << d)) v |= std::uint64_t(1) << (63 - d);
    return v;
}

constexpr std::uint64_t kFoldLow = asHalf(powerModP(191));
constexpr std::uint64_t kFoldHigh = asHalf(powerModP(127));
// The same over 64 bytes: four registers folded side by side, so that one product need not
// wait for the one before.
constexpr std::uint64_t kFold4Low = asHalf(powerModP(575));
constexpr std::uint64_t kFold4High = asHalf(powerModP(511));

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint16_t crc16Fold(std::uint16_t crc,
                                                                 const unsigned char* p,
                                                                 std::size_t size) {
    if (size < 32) return crc16Table(crc, p, size);
    const __m128i k =
        _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
    // A starting value is the same as these bits added to the first two bytes.
    __m128i x =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(crc));
    p += 16;
    size -= 16;
    auto load = [](const unsigned char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    if (size >= 112) {
        const __m128i k4 =
            _mm_set_epi64x(static_cast<long long>(kFold4High), static_cast<long long>(kFold4Low));
        __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32);
        p += 48;
        size -= 48;
        for (; size >= 64; p += 64, size -= 64) {
            x = fold(x, k4, load(p));
            x1 = fold(x1, k4, load(p + 16));
            x2 = fold(x2, k4, load(p + 32));
            x3 = fold(x3, k4, load(p + 48));
        }
        x = fold(fold(fold(x, k, x1), k, x2), k, x3);
    }
    for (; size >= 16; p += 16, size -= 16) x = fold(x, k, load(p));
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc16Table(crc16Table(0, rest, 16), p, size);
}

#endif

using Crc16Fn = std::uint16_t (*)(std::uint16_t, const unsigned char*, std::size_t);

Crc16Fn chooseCrc16() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) return &crc16Fold;
#endif
    return &crc16Table;
}

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t size) {
    static const Crc16Fn fn = chooseCrc16();
    return fn(crc, static_cast<const unsigned char*>(data), size);
}

std::uint16_t crc16Portable(std::uint16_t crc, const void* data, std::size_t size) {
    return crc16Table(crc, static_cast<const unsigned char*>(data), size);
}

// Appending a zero byte to a message changes its CRC by a linear map of the 16 register
// bits; appending n zero bytes is that map's n-th power, taken by squaring. The CRC of A
// followed by B is the CRC of A followed by |B| zeros, plus (XOR) the CRC of B.
std::uint16_t crc16Combine(std::uint16_t crcA, std::uint16_t crcB, std::uint64_t lengthB) {
    using Map = std::array<std::uint16_t, 16>;  // the image of each register bit
    auto apply = [](const Map& m, std::uint16_t v) {
        std::uint16_t r = 0;
        for (int i = 0; v; ++i, v >>= 1)
            if (v & 1) r ^= m[i];
        return r;
    };
    Map zeroByte;
    for (int i = 0; i < 16; ++i) {
        const unsigned c = 1u << i;
        zeroByte[i] = static_cast<std::uint16_t>(kTables[0][c & 0xFF] ^ (c >> 8));
    }
    std::uint16_t c = crcA;
    for (Map m = zeroByte; lengthB > 0; lengthB >>= 1) {
        if (lengthB & 1) c = apply(m, c);
        Map square;
        for (int i = 0; i < 16; ++i) square[i] = apply(m, m[i]);
        m = square;
    }
    return c ^ crcB;
}

}  // namespace lha
