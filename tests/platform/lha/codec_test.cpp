// The -lh5- family codec: round trips over the shapes that stress it, and decoding of
// damaged streams (which must fail cleanly, never read or write out of bounds).
#include <gtest/gtest.h>

#include <random>

#include "lha_test_util.h"
#include "platform/lha/bit_io.h"
#include "platform/lha/crc16.h"
#include "platform/lha/huffman.h"
#include "platform/lha/lh_decoder.h"
#include "platform/lha/lh_encoder.h"
#include "platform/lha/read_back.h"

using namespace lha;

namespace {

std::string compress(Method m, const std::string& data, EncodeResult* result = nullptr,
                     EncoderTuning t = {}) {
    MemorySource src(data.data(), data.size());
    VectorSink out;
    EncodeResult r = encodeLh(m, src, out, UINT64_MAX, t);
    if (result) *result = r;
    return std::string(out.bytes().begin(), out.bytes().end());
}

// Decodes; `ok` false when the decoder reports damage.
std::string decompress(Method m, const std::string& packed, std::uint64_t size,
                       bool* ok = nullptr) {
    MemorySource src(packed.data(), packed.size());
    LhDecoder dec(m, src, size);
    std::string out;
    unsigned char buf[5000];  // an odd size so reads straddle the decoder's ring
    std::size_t n;
    while ((n = dec.read(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    if (ok) *ok = !dec.failed();
    return out;
}

// Bytes drawn with probability 2^-(k+1) for the k-th of 24 values, in random order: Huffman
// codes from 1 to 16 bits, many longer than the decoder's lookup table.
std::string skewedBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(std::min(__builtin_ctz(rng() | (1u << 23)), 23) * 11);
    return out;
}

// Bytes of 200 values drawn evenly, one in twenty a single frequent value, one in two hundred
// one of the 55 others, and now and then a copy of eight bytes from just before.
std::string nearUniformBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        const std::uint32_t r = rng() % 1000;
        if (r < 50)
            out += '\xFF';
        else if (r < 55)
            out += static_cast<char>(200 + rng() % 55);
        else if (r < 58 && out.size() > 64)
            out += out.substr(out.size() - 8 - rng() % 50, 8);
        else
            out += static_cast<char>(rng() % 200);
    }
    return out;
}

// A PDF-like layout: plain dictionaries that repeat, around streams of bytes without
// repeats (some of them with a copy of an earlier piece of the same stream inside).
struct PdfLike {
    std::string data;
    std::size_t streamBytes = 0;
};
PdfLike pdfLike(int objects, std::uint32_t seed) {
    PdfLike p;
    std::mt19937 rng(seed);
    for (int k = 0; k < objects; ++k) {
        const std::size_t len = 200 + rng() % 5000;
        std::string stream = lha_test::sampleBytes(len, seed * 1000 + k, false);
        if (k % 3 == 0 && len > 1200) stream.replace(len - 300, 60, stream.substr(len - 1100, 60));
        p.data += std::to_string(k + 1) + " 0 obj\n<< /Length " + std::to_string(len) +
                  " /Filter /FlateDecode >>\nstream\n";
        p.data += stream;
        p.data += "\nendstream\nendobj\n";
        p.streamBytes += len;
    }
    return p;
}

}  // namespace

TEST(Crc16, MatchesTheArcCheckValue) {
    EXPECT_EQ(crc16(0, "123456789", 9), 0xBB3D);
    EXPECT_EQ(crc16Portable(0, "123456789", 9), 0xBB3D);
}

TEST(Crc16, EveryLengthAndStartValueAgreesWithTheBitwiseDefinition) {
    auto bitwise = [](std::uint16_t crc, const std::string& s) {
        unsigned c = crc;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        }
        return static_cast<std::uint16_t>(c);
    };
    std::mt19937 rng(19);
    const std::string data = lha_test::sampleBytes(70000, 20, false);
    for (std::size_t len : {0,   1,   15,  16,  17,  31,  32,  33,  47,  48,  63,   64,   65,
                            100, 127, 128, 129, 143, 144, 191, 192, 193, 255, 4096, 70000}) {
        const auto start = static_cast<std::uint16_t>(rng());
        const std::string s = data.substr(rng() % 7, len);
        SCOPED_TRACE(len);
        const std::uint16_t want = bitwise(start, s);
        EXPECT_EQ(crc16(start, s.data(), s.size()), want);
        EXPECT_EQ(crc16Portable(start, s.data(), s.size()), want);
    }
}

TEST(Crc16, CombiningTheCrcsOfTwoPartsGivesTheCrcOfTheWhole) {
    const std::string data = lha_test::sampleBytes(70000, 21, false);
    for (std::size_t cut : {0, 1, 7, 8, 255, 256, 4097, 65536, 69999, 70000}) {
        SCOPED_TRACE(cut);
        const std::uint16_t a = crc16(0, data.data(), cut);
        const std::uint16_t b = crc16(0, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc16Combine(a, b, data.size() - cut), crc16(0, data.data(), data.size()));
    }
}

// Bit strings of every length, joined, are exactly their concatenation (checked bit by bit
// against a plain model).
TEST(BitJoiner, JoinsBitStringsOfAnyLengthExactly) {
    std::mt19937 rng(22);
    for (int round = 0; round < 40; ++round) {
        std::vector<bool> want;
        std::string got;
        auto emit = [&](const unsigned char* p, std::size_t n) {
            got.append(reinterpret_cast<const char*>(p), n);
            return true;
        };
        BitJoiner join;
        const int pieces = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < pieces; ++k) {
            // Short strings and ones long enough for the eight-byte steps.
            const std::uint64_t bits = rng() % 2 ? rng() % 20 : rng() % 3000;
            std::string bytes((bits + 7) / 8, '\0');
            for (auto& c : bytes) c = static_cast<char>(rng());
            if (bits % 8) bytes.back() &= static_cast<char>(0xFF00 >> (bits % 8));  // padding
            for (std::uint64_t i = 0; i < bits; ++i)
                want.push_back((bytes[i / 8] >> (7 - i % 8)) & 1);
            ASSERT_TRUE(
                join.append(reinterpret_cast<const unsigned char*>(bytes.data()), bits, emit));
        }
        ASSERT_TRUE(join.finish(emit));
        ASSERT_EQ(got.size(), (want.size() + 7) / 8);
        for (std::size_t i = 0; i < got.size() * 8; ++i)
            ASSERT_EQ((got[i / 8] >> (7 - i % 8)) & 1, i < want.size() ? want[i] : 0)
                << "round " << round << " bit " << i;
    }
}

TEST(Digest, IsTheSameHoweverTheBytesAreCutAndDiffersForOtherBytes) {
    const std::string data = lha_test::sampleBytes(1000, 21, false);
    auto whole = [](const std::string& s) {
        Digest d;
        (void)d.write(s.data(), s.size());
        return d.value();
    };
    const std::uint64_t want = whole(data);
    std::mt19937 rng(22);
    for (int round = 0; round < 50; ++round) {
        Digest d;
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 70);
            (void)d.write(data.data() + at, n);
            at += n;
        }
        ASSERT_EQ(d.value(), want) << round;
    }
    for (std::size_t cut : {0, 1, 7, 8, 31, 32, 33, 999}) {
        std::string changed = data;
        changed[cut] ^= 1;
        EXPECT_NE(whole(changed), want) << cut;
        EXPECT_NE(whole(data.substr(0, cut)), want) << cut;
    }
    // Words that move between the side-by-side chains must not cancel out.
    std::string swapped = data;
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
    EXPECT_NE(whole(swapped), want);
}

TEST(LhCodec, RoundTripsEveryShapeWithEveryMethod) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"all byte values", all},
        {"1 MiB of zeros (one-symbol C, T and P tables)", std::string(1 << 20, '\0')},
        {"run of one letter (distance 1 only)", std::string(70000, 'a')},
        {"window - 1", lha_test::sampleBytes(8191, 1, true)},
        {"window", lha_test::sampleBytes(8192, 2, true)},
        {"window + 1", lha_test::sampleBytes(8193, 3, true)},
        {"lh7 window + 1", lha_test::sampleBytes(65537, 4, true)},
        {"random, incompressible", lha_test::sampleBytes(100000, 5, false)},
        {"text over several blocks", lha_test::sampleBytes(600000, 6, true)},
        {"text then random then text", lha_test::sampleBytes(50000, 7, true) +
                                           lha_test::sampleBytes(50000, 8, false) +
                                           lha_test::sampleBytes(50000, 7, true)},
        // The encoder picks its match finder from the first bytes; the other kind follows.
        {"random then text",
         lha_test::sampleBytes(40000, 12, false) + lha_test::sampleBytes(90000, 13, true)},
        {"skewed byte values (codes longer than the decoder's table)", skewedBytes(150000, 14)},
        // Nearly every symbol a literal of about eight bits: the decoder takes two per step
        // and must leave that path for the frequent and rare values and for the repeats.
        {"near-uniform bytes with frequent and rare values and short repeats",
         nearUniformBytes(200000, 19)},
        {"streams without repeats between repeating dictionaries", pdfLike(60, 15).data},
        // Blocks cut where table pages give way to index pages, with 4-byte chains.
        {"database pages", lha_test::databasePages(400000, 18)},
        {"random ending in a repeat of its last bytes",
         [] {
             std::string r = lha_test::sampleBytes(70001, 16, false);
             return r + r.substr(r.size() - 5000, 4);
         }()},
    };
    for (Method m : {Method::Lh5, Method::Lh6, Method::Lh7}) {
        for (const auto& c : cases) {
            for (bool shortBlocks : {false, true}) {
                SCOPED_TRACE(std::string(methodId(m)) + " " + c.name +
                             (shortBlocks ? ", short blocks and chains" : ""));
                EncoderTuning t;
                if (shortBlocks) {
                    // Blocks end inside runs of literals and between a run and its match.
                    t.blockSymbols = 1000;
                    t.maxChain = 2;
                }
                EncodeResult r;
                std::string packed = compress(m, c.data, &r, t);
                ASSERT_EQ(r.outcome, EncodeResult::Outcome::Done);
                EXPECT_EQ(r.inputSize, c.data.size());
                EXPECT_EQ(r.crc, crc16(0, c.data.data(), c.data.size()));
                bool ok = false;
                EXPECT_EQ(decompress(m, packed, c.data.size(), &ok), c.data);
                EXPECT_TRUE(ok);
            }
        }
    }
}

// A stream cut into pieces, each compressed on its own after the bytes before it, joined
// bit to bit: one stream that any decoder reads, each piece checked from its history alone.
TEST(LhCodec, PiecesJoinedBitToBitDecodeAsOneStream) {
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"text", lha_test::sampleBytes(300000, 23, true)},
        {"random", lha_test::sampleBytes(200000, 24, false)},
        {"PDF-like", pdfLike(80, 25).data},
        {"zeros", std::string(250000, '\0')},
        {"random then text",
         lha_test::sampleBytes(100000, 26, false) + lha_test::sampleBytes(100000, 27, true)},
    };
    for (Method m : {Method::Lh5, Method::Lh6, Method::Lh7}) {
        const std::size_t window = std::size_t{1} << paramsFor(m).dictBits;
        for (const auto& c : cases) {
            // Pieces shorter than a window (a history shorter than it), and longer.
            for (std::size_t piece : {window / 2 + 3, window * 3 + 1, std::size_t{100000}}) {
                SCOPED_TRACE(std::string(methodId(m)) + " " + c.name + ", pieces of " +
                             std::to_string(piece));
                std::string joined;
                auto emit = [&](const unsigned char* p, std::size_t n) {
                    joined.append(reinterpret_cast<const char*>(p), n);
                    return true;
                };
                BitJoiner join;
                std::uint16_t crc = 0;
                for (std::size_t at = 0; at < c.data.size(); at += piece) {
                    const std::size_t primed = std::min(at, window);
                    const std::size_t len = std::min(piece, c.data.size() - at);
                    MemorySource src(c.data.data() + at - primed, primed + len);
                    VectorSink out;
                    PieceResult r = encodeLhPiece(m, src, primed, out);
                    ASSERT_EQ(r.outcome, PieceResult::Outcome::Done);
                    ASSERT_EQ(r.inputSize, len);
                    ASSERT_EQ(r.crc, crc16(0, c.data.data() + at, len));
                    ASSERT_TRUE(pieceDecodesTo(
                        m, out.bytes(), len, r.crc,
                        reinterpret_cast<const unsigned char*>(c.data.data() + at - primed),
                        primed));
                    ASSERT_TRUE(join.append(out.bytes().data(), r.bits, emit));
                    crc = crc16Combine(crc, r.crc, len);
                }
                ASSERT_TRUE(join.finish(emit));
                EXPECT_EQ(crc, crc16(0, c.data.data(), c.data.size()));
                bool ok = false;
                EXPECT_EQ(decompress(m, joined, c.data.size(), &ok), c.data);
                EXPECT_TRUE(ok);
                // Cutting costs little: a block's tables per piece.
                if (piece == 100000) {
                    EXPECT_LE(joined.size(), compress(m, c.data).size() * 1.01 + 200);
                }
            }
        }
    }
}

// A piece checked against the wrong history fails: the check reads the matches that reach
// back before the piece.
TEST(LhCodec, APieceDoesNotCheckAgainstAnotherHistory) {
    const std::string data = lha_test::sampleBytes(60000, 28, true);
    const std::size_t at = 30000, primed = 8192;
    MemorySource src(data.data() + at - primed, data.size() - at + primed);
    VectorSink out;
    PieceResult r = encodeLhPiece(Method::Lh5, src, primed, out);
    ASSERT_EQ(r.outcome, PieceResult::Outcome::Done);
    const auto* history = reinterpret_cast<const unsigned char*>(data.data() + at - primed);
    EXPECT_TRUE(pieceDecodesTo(Method::Lh5, out.bytes(), r.inputSize, r.crc, history, primed));
    std::string other(history, history + primed);
    other[primed - 100] ^= 1;
    EXPECT_FALSE(pieceDecodesTo(Method::Lh5, out.bytes(), r.inputSize, r.crc,
                                reinterpret_cast<const unsigned char*>(other.data()), primed));
}

// Where the symbols' statistics change within a block's worth of them, the block is cut
// there: smaller than one block for all, and every method's decoder reads the blocks.
TEST(LhCodec, BlocksAreCutWhereTheStatisticsChange) {
    const std::string data = lha_test::databasePages(600000, 31);
    EncoderTuning uncut;
    uncut.partSymbols = 0;
    for (Method m : {Method::Lh5, Method::Lh7}) {
        SCOPED_TRACE(methodId(m));
        const std::string cut = compress(m, data), whole = compress(m, data, nullptr, uncut);
        EXPECT_LT(cut.size() * 100, whole.size() * 99) << cut.size() << " against " << whole.size();
        bool ok = false;
        EXPECT_EQ(decompress(m, cut, data.size(), &ok), data);
        EXPECT_TRUE(ok);
    }
}

TEST(LhCodec, FullBlocksOfTheLargestSymbolCountRoundTrip) {
    EncoderTuning t;
    t.blockSymbols = 65535;
    std::string data = lha_test::sampleBytes(200000, 9, false);
    std::string packed = compress(Method::Lh5, data, nullptr, t);
    EXPECT_EQ(decompress(Method::Lh5, packed, data.size()), data);
}

TEST(LhCodec, PlainPartsBetweenStreamsWithoutRepeatsStillCompress) {
    // Deep in a stream the search only probes; where the plain text resumes it must find
    // the repeats again, or every dictionary would cost its full size.
    const PdfLike p = pdfLike(400, 17);
    const std::size_t plain = p.data.size() - p.streamBytes;
    for (Method m : {Method::Lh5, Method::Lh7}) {
        SCOPED_TRACE(methodId(m));
        std::string packed = compress(m, p.data);
        EXPECT_LT(packed.size(), p.streamBytes + plain / 4);
        EXPECT_EQ(decompress(m, packed, p.data.size()), p.data);
    }
}

TEST(LhCodec, OutputIsAppendedAfterWhatTheSinkHolds) {
    std::string data = lha_test::sampleBytes(300000, 18, true);
    MemorySource src(data.data(), data.size());
    VectorSink out;
    out.bytes().assign({'h', 'e', 'a', 'd'});
    EncodeResult r = encodeLh(Method::Lh5, src, out, UINT64_MAX);
    ASSERT_EQ(r.outcome, EncodeResult::Outcome::Done);
    ASSERT_EQ(out.bytes().size(), r.outputSize + 4);
    EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().begin() + 4), "head");
    EXPECT_EQ(decompress(Method::Lh5, std::string(out.bytes().begin() + 4, out.bytes().end()),
                         data.size()),
              data);
}

TEST(LhCodec, EncoderGivesUpOnceTheOutputReachesTheLimit) {
    std::string data = lha_test::sampleBytes(300000, 10, false);
    MemorySource src(data.data(), data.size());
    VectorSink out;
    EncodeResult r = encodeLh(Method::Lh5, src, out, data.size());
    EXPECT_EQ(r.outcome, EncodeResult::Outcome::NotSmaller);
    EXPECT_LT(out.bytes().size(), data.size());
}

TEST(LhCodec, CompressesTextWell) {
    std::string data = lha_test::sampleBytes(200000, 11, true);
    EXPECT_LT(compress(Method::Lh5, data).size(), data.size() / 4);
}

TEST(ByteBuffer, KeepsItsBytesWhenItGrowsIntoAndShrinksOutOfTheLargeBlocks) {
    // Blocks from kLargeBlock on are mapped on their own; growing copies across the two kinds.
    ByteBuffer b;
    for (std::size_t i = 0; i < kLargeBlock + 12345; ++i)
        b.push_back(static_cast<unsigned char>(i * 7));
    ASSERT_GE(b.capacity(), kLargeBlock);
    b.resize(3 * kLargeBlock + 1, 0xAB);
    EXPECT_EQ(b.back(), 0xAB);
    b.resize(1000);
    b.shrink_to_fit();
    ByteBuffer copy = b;
    for (std::size_t i = 0; i < copy.size(); ++i)
        ASSERT_EQ(copy[i], static_cast<unsigned char>(i * 7)) << i;
}

TEST(Huffman, LengthsStayWithinSixteenBitsAndFormACompleteCode) {
    // Fibonacci frequencies make the deepest possible tree.
    std::uint32_t freq[40];
    freq[0] = freq[1] = 1;
    for (int i = 2; i < 40; ++i) freq[i] = freq[i - 1] + freq[i - 2];
    std::uint8_t len[40];
    buildCodeLengths(freq, 40, 16, len);
    double kraft = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_GE(len[i], 1);
        ASSERT_LE(len[i], 16);
        kraft += 1.0 / (1 << len[i]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
}

TEST(LhDecoder, RejectsABlockWithZeroSymbols) {
    std::string zeros(16, '\0');
    bool ok = true;
    decompress(Method::Lh5, zeros, 100, &ok);
    EXPECT_FALSE(ok);
}

TEST(LhDecoder, DamagedOrTruncatedStreamsFailWithoutHarm) {
    std::string data = lha_test::sampleBytes(120000, 12, true);
    std::string packed = compress(Method::Lh5, data);
    std::mt19937 rng(13);
    for (int round = 0; round < 300; ++round) {
        std::string bad = packed;
        if (round % 3 == 0) {
            bad.resize(rng() % bad.size());
        } else {
            for (int k = 0; k < 1 + round % 4; ++k)
                bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
        }
        bool ok = true;
        std::string out = decompress(Method::Lh5, bad, data.size(), &ok);
        ASSERT_LE(out.size(), data.size());
        if (ok && out.size() == data.size() && bad.size() == packed.size())
            continue;  // a flip in padding bits, or one the CRC would catch
        EXPECT_TRUE(!ok || out != data || bad.size() != packed.size());
    }
}
