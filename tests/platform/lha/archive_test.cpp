// Headers and the archive reader: what we write satisfies the readers' rules, and what we
// read (levels 0, 1, 2, odd but valid layouts, damage) is handled safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "lha_test_util.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/crc16.h"
#include "platform/lha/header.h"
#include "platform/lha/lh_encoder.h"

using namespace lha;

namespace {

using Bytes = std::string;

using lha_test::le16;
using lha_test::le32;
using lha_test::level2;

// The outcome of reading a whole archive: the final status, and the header and extracted bytes of
// every entry reached, in order.
struct Read {
    ReadStatus status;
    std::vector<EntryHeader> headers;
    std::vector<std::string> data;
};

// Calls next until it stops returning Entry, extracting each entry into a fresh sink. The header
// and bytes are kept even when extraction fails, and that failure then becomes the final status;
// otherwise the status is whatever next returned, End for a complete archive.
Read readAll(const Bytes& archive) {
    MemorySource src(archive.data(), archive.size());
    ArchiveReader r(src);
    Read out;
    EntryHeader h;
    while ((out.status = r.next(h)) == ReadStatus::Entry) {
        VectorSink sink;
        // extract reports success as Entry; any other status ends the loop.
        ReadStatus s = r.extract(sink);
        out.headers.push_back(h);
        out.data.emplace_back(sink.bytes().begin(), sink.bytes().end());
        if (s != ReadStatus::Entry) {
            out.status = s;
            break;
        }
    }
    return out;
}

// An archive of compressed files made with the library's own header writer.
Bytes makeArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    // Each file is compressed with Lh5, then its header is written from the real packed length,
    // original length, a fixed time and the CRC the encoder returned, followed by the packed
    // bytes.
    Bytes out;
    for (const auto& [name, data] : files) {
        MemorySource src(data.data(), data.size());
        VectorSink packed;
        EncodeResult r = encodeLh(Method::Lh5, src, packed, UINT64_MAX);
        NewEntry e{name, false, Method::Lh5, packed.bytes().size(), data.size(), 1700000000, r.crc};
        // .value() requires every name given here to be one the writer accepts.
        auto h = encodeHeader(e).value();
        out.append(h.begin(), h.end());
        out.append(packed.bytes().begin(), packed.bytes().end());
    }
    // A single zero byte after the last entry is the end marker, read where a header size would
    // be.
    return out + '\0';
}

// Packs a DOS date and time: years since 1980 in bits 25–31, month in 21–24, day in 16–20, hour in
// 11–15, minute in 5–10, halved seconds in 0–4. For 2024-01-15 10:20:30: 44<<25 | 1<<21 | 15<<16 |
// 10<<11 | 20<<5 | 15. Odd seconds lose one.
std::uint32_t dosTime(int y, int mo, int d, int h, int mi, int s) {
    return (std::uint32_t(y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) |
           (s / 2);
}

// mktime treats the fields as local time and, with tm_isdst at -1, works out daylight saving
// itself, giving the seconds a reader should derive from a DOS time.
std::int64_t localSeconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi,
    t.tm_sec = s, t.tm_isdst = -1;
    return std::mktime(&t);
}

// Level 0/1 base header; `exts` (level 1 only) are whole extended headers after it.
Bytes oldHeader(int level, const Bytes& name, const Bytes& data,
                const std::vector<Bytes>& exts = {}) {
    // At level 1 the extended headers sit in the data area, so the stored compressed size counts
    // them as well as the data.
    std::size_t extTotal = 0;
    for (const auto& e : exts) extTotal += e.size();
    Bytes b = "--";  // size and checksum, filled below
    b += "-lh0-";
    le32(b, static_cast<std::uint32_t>(data.size() + extTotal));
    le32(b, static_cast<std::uint32_t>(data.size()));
    le32(b, dosTime(2024, 1, 15, 10, 20, 30));
    b += static_cast<char>(level == 0 ? 0x20 : 0x20);
    b += static_cast<char>(level);
    // The name length is a single byte.
    b += static_cast<char>(name.size());
    b += name;
    // The header carries the CRC-16 of the data, which is stored uncompressed (-lh0-).
    le16(b, crc16(0, data.data(), data.size()));
    if (level == 1) {
        // Level 1 adds an OS byte and the size of the first extended header, 0 when there is none.
        b += 'M';
        le16(b, exts.empty() ? 0 : static_cast<unsigned>(exts[0].size()));
    }
    // Byte 0 holds the base header's length less its first two bytes; level 0 with name "A.TXT"
    // gives 29 bytes, so 27.
    b[0] = static_cast<char>(b.size() - 2);
    // The checksum is the low byte of the sum of bytes 2 onward, taken before the extended headers
    // are appended, so it covers the base header only.
    unsigned sum = 0;
    for (std::size_t i = 2; i < b.size(); ++i) sum += static_cast<unsigned char>(b[i]);
    b[1] = static_cast<char>(sum & 0xFF);
    for (const auto& e : exts) b += e;
    return b + data;
}

// A level-1 extended header of `type` whose trailing size field names `nextSize`.
Bytes ext(unsigned char type, const Bytes& body, unsigned nextSize) {
    // A type byte, the body, and the size of the next extended header; 0 there ends the chain.
    Bytes b(1, static_cast<char>(type));
    b += body;
    le16(b, nextSize);
    return b;
}

}  // namespace

TEST(HeaderWriter, FollowsTheRulesEveryReaderNeedsForAnyNameLength) {
    // Every name length from 1 to 399 after "B01/", so header sizes with every low byte come up;
    // each header must also read back.
    for (int n = 1; n < 400; ++n) {
        std::string name = "B01/" + std::string(n, 'r') + ".PDF";
        NewEntry e{name, false, Method::Lh5, 10, 20, 1700000123, 0xBEEF};
        auto h = encodeHeader(e);
        ASSERT_TRUE(h) << n;
        ASSERT_NE(h->size() & 0xFF, 0u) << "a size with low byte 0 reads as the end marker";
        // Byte 19 must be 0x20 and byte 20 the level, 2.
        EXPECT_EQ((*h)[19], 0x20);
        EXPECT_EQ((*h)[20], 2);
        EXPECT_EQ((*h)[23], 'U') << "'M' would make lhasa lower-case all-capital names";
        // At level 2 the first two bytes hold the whole header's length, little-endian.
        EXPECT_EQ((*h)[0] | ((*h)[1] << 8), static_cast<int>(h->size()));
        Bytes bytes(h->begin(), h->end());
        MemorySource src(bytes.data(), bytes.size());
        EntryHeader back;
        ASSERT_EQ(readHeader(src, back), HeaderStatus::Ok);
        EXPECT_EQ(back.path, name);
        EXPECT_EQ(back.mtime, 1700000123);
        EXPECT_EQ(back.crc, 0xBEEF);
        EXPECT_EQ(back.compressedSize, 10u);
    }
}

// The types of a level-2 header's extended headers, in order.
std::vector<int> extensionTypes(const std::vector<unsigned char>& h) {
    // Walks the chain of extended headers: the first size sits at 24–25 and the first header at
    // 26; each header's last two bytes give the next one's size. Stops at size 0, or when a header
    // would run past the end. With a first size of 3, type h[26] is taken and the next size is
    // read from h[27..28].
    std::vector<int> types;
    std::size_t at = 26, size = h[24] | (h[25] << 8);
    while (size != 0 && at + size <= h.size()) {
        types.push_back(h[at]);
        at += size;
        size = h[at - 2] | (h[at - 1] << 8);
    }
    return types;
}

TEST(HeaderWriter, TheTimeIsInTheBaseHeaderOnlyAndTheCodePageIs932) {
    NewEntry e{"2024/B01/領収書.pdf", false, Method::Lh5, 1, 1, 1700000000, 0};
    auto h = encodeHeader(e).value();
    Bytes b(h.begin(), h.end());
    EXPECT_EQ(extensionTypes(h), (std::vector<int>{0x00, 0x01, 0x02, 0x46}))
        << "no Windows time header (it repeated the base time three times), no Unicode name "
           "when CP932 holds it";
    // The base header's time field, bytes 15–18 little-endian, holds the entry's time unchanged.
    EXPECT_EQ(h[15] | (h[16] << 8) | (h[17] << 16) | (std::uint32_t(h[18]) << 24), 1700000000u);
    // An extended header of type 0x46 whose four-byte little-endian value is 0x03A4, which is 932.
    EXPECT_NE(b.find(Bytes("\x46\xA4\x03\x00\x00", 5)), Bytes::npos);
    // The file name is stored in CP932.
    EXPECT_NE(b.find(lha_test::toCp932("領収書.pdf")), Bytes::npos);
    EXPECT_NE(b.find(Bytes("2024\xFF"
                           "B01\xFF",
                           9)),
              Bytes::npos)
        << "every directory component ends with 0xFF";
}

TEST(HeaderWriter, EveryTimeFrom1601IsKeptToTheSecondAndNoneWrapsAround) {
    // For each time: the value the base field must hold, clamped to 0 below 1970 and to 0xFFFFFFFF
    // past its range, and whether a Windows time header (type 0x41) is added, which happens just
    // when the base field cannot hold the time. Reading back must give the original time in every
    // case.
    struct {
        std::int64_t time;
        std::uint32_t base;  // what readers without the Windows time header see
        bool windowsHeader;
    } cases[] = {
        {0, 0, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
        {-1, 0, true},
        {-302486400, 0, true},            // 1960-06-01
        {7258118400, 0xFFFFFFFF, true},   // 2200-01-01
        {0x100000000, 0xFFFFFFFF, true},  // one second past what the base holds
        {-11644473599, 0, true},          // 1601-01-01 00:00:01, the earliest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        auto h = encodeHeader({"a.pdf", false, Method::Stored, 0, 0, c.time, 0}).value();
        EXPECT_EQ(h[15] | (h[16] << 8) | (h[17] << 16) | (std::uint32_t(h[18]) << 24), c.base);
        const auto types = extensionTypes(h);
        // Counted, so the header may appear at most once.
        EXPECT_EQ(std::count(types.begin(), types.end(), 0x41), c.windowsHeader ? 1 : 0);
        Bytes b(h.begin(), h.end());
        MemorySource src(b.data(), b.size());
        EntryHeader back;
        ASSERT_EQ(readHeader(src, back), HeaderStatus::Ok);
        EXPECT_EQ(back.mtime, c.time);
    }
    EXPECT_FALSE(encodeHeader({"a.pdf", false, Method::Stored, 0, 0, -11644473600, 0}))
        << "1601-01-01 00:00:00 reads as no time, and earlier ones fit nowhere: refused";
    // The far end of the range is refused as well.
    EXPECT_FALSE(encodeHeader({"a.pdf", false, Method::Stored, 0, 0, INT64_MAX, 0}));
}

TEST(HeaderWriter, NamesCp932CannotHoldKeepTheirExactUnicodeName) {
    // Each name has a character outside CP932; reading the header back must give the UTF-8 name
    // byte for byte.
    for (const std::string name : {"café/naïve €.pdf", "2024/B01/𠮷野家.pdf", "Ωmega.PDF"}) {
        NewEntry e{name, false, Method::Stored, 0, 0, 1700000000, 0};
        auto h = encodeHeader(e).value();
        Bytes b(h.begin(), h.end());
        MemorySource src(b.data(), b.size());
        EntryHeader back;
        ASSERT_EQ(readHeader(src, back), HeaderStatus::Ok);
        EXPECT_EQ(back.path, name);
    }
}

TEST(HeaderWriter, RefusesWhatTheFormatCannotHold) {
    std::string deep;
    // 700 copies of "folder/" make a 4900-byte path alone.
    for (int i = 0; i < 700; ++i) deep += "folder/";
    EXPECT_FALSE(encodeHeader({deep + "x.pdf", false, Method::Stored, 0, 0, 0, 0}))
        << "header >= 4 KiB";
    // A ".." component is refused on writing.
    EXPECT_FALSE(encodeHeader({"a/../b.pdf", false, Method::Stored, 0, 0, 0, 0}));
    // 2^32 does not fit the 32-bit size fields.
    EXPECT_FALSE(encodeHeader({"big.pdf", false, Method::Stored, 1ull << 32, 1ull << 32, 0, 0}));
    EXPECT_FALSE(encodeHeader({"bad\xFF.pdf", false, Method::Stored, 0, 0, 0, 0})) << "not UTF-8";
}

TEST(ArchiveReader, ReadsLevelZeroAndLevelOneHeaders) {
    // Level 0 separates the folder with a backslash; level 1 gives it in a type-0x02 extended
    // header with 0xFF after each component. Both must read back with '/' separators, ending at
    // the trailing zero byte.
    Bytes data = "hello, receipt";
    Bytes level0 = oldHeader(0, "DIR\\FILE.TXT", data) + '\0';
    Bytes dirExt = ext(0x02, "SUB\xFF" + lha_test::toCp932("表示") + "\xFF", 0);
    Bytes level1 = oldHeader(1, lha_test::toCp932("ソフト.txt"), data, {dirExt}) + '\0';
    struct {
        const char* name;
        Bytes archive;
        const char* path;
    } cases[] = {{"level 0", level0, "DIR/FILE.TXT"}, {"level 1", level1, "SUB/表示/ソフト.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readAll(c.archive);
        ASSERT_EQ(r.status, ReadStatus::End);
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].path, c.path);
        EXPECT_EQ(r.data[0], data);
        EXPECT_EQ(r.headers[0].mtime, localSeconds(2024, 1, 15, 10, 20, 30))
            << "DOS times are local";
    }
}

TEST(ArchiveReader, AcceptsValidLayoutsOtherToolsWrite) {
    // Hand-built level-2 archives with layouts other writers produce; each must read as one entry
    // with its path and data intact and end with End.
    Bytes data = "stored bytes";
    // crcExt is a type-0x00 header with a zero value, three bytes in all.
    Bytes crcExt(3, '\0'), crc6(4, '\0');
    crc6[3] = '\x0F';
    // Type 0x7F is not a type the reader knows; its 16 bytes must be skipped.
    Bytes unknown = "\x7F" + Bytes(16, 'z');
    // A folder header whose text begins with 0xFF; the empty first component is dropped.
    Bytes leadingFf = "\x02\xFFsubdir\xFF";
    struct {
        const char* name;
        Bytes archive;
        const char* path;
    } cases[] = {
        {"CRC header last, unknown type, padding byte",
         level2({"\x01"
                 "a.pdf",
                 unknown, crcExt},
                data, true),
         "a.pdf"},
        {"6-byte CRC header",
         level2({crc6,
                 "\x01"
                 "b.pdf"},
                data, false),
         "b.pdf"},
        {"no CRC header at all",
         level2({"\x01"
                 "c.pdf"},
                data, false),
         "c.pdf"},
        {"leading 0xFF in the folder",
         level2({crcExt,
                 "\x01"
                 "d.pdf",
                 leadingFf},
                data, false),
         "subdir/d.pdf"},
        {"no end marker",
         level2({crcExt,
                 "\x01"
                 "e.pdf"},
                data, false),
         "e.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readAll(c.archive);
        ASSERT_EQ(r.status, ReadStatus::End);
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].path, c.path);
        EXPECT_EQ(r.data[0], data);
    }
}

TEST(ArchiveReader, PathsCannotClimbOutOrBeAbsolute) {
    Bytes crcExt(3, '\0');
    Bytes up = level2({crcExt,
                       "\x01"
                       "evil.pdf",
                       "\x02..\xFF..\xFF"
                       "etc\xFF"},
                      "x", false);
    Read r = readAll(up);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].path, "etc/evil.pdf");
    Read abs = readAll(oldHeader(0, "\\ROOT\\..\\A.TXT", "x"));
    ASSERT_EQ(abs.headers.size(), 1u);
    EXPECT_EQ(abs.headers[0].path, "ROOT/A.TXT");
}

TEST(ArchiveReader, RefusesNamesHoldingControlCharacters) {
    const Bytes crcExt(3, '\0');
    // Cases holding a zero byte are built with an explicit length, as the literal alone would end
    // there. The last is a type-0x44 header in UTF-16LE: 9B 00, 32 00, 4A 00 give U+009B, '2',
    // 'J'.
    struct {
        const char* name;
        Bytes ext;
        const char* shown;
    } cases[] = {
        {"NUL in a folder", Bytes("\x02..\0x\xFF", 6), "..\\x00x"},
        {"terminal escape", "\x01\x1B]0;x\x07.pdf", "\\x1B]0;x\\x07.pdf"},
        {"carriage return", "\x01real.pdf\rfake.pdf", "real.pdf\\x0Dfake.pdf"},
        {"DEL",
         "\x01"
         "a\x7F.pdf",
         "a\\x7F.pdf"},
        {"C1 control in the Unicode name",
         Bytes("\x44\x9B\x00"
               "2\x00J\x00",
               7),
         "\\u009B2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid name header comes before the added one, so the refusal comes from the added text
        // alone.
        Bytes archive = level2({crcExt,
                                "\x01"
                                "ok.pdf",
                                c.ext},
                               "x", false) +
                        '\0';
        MemorySource src(archive.data(), archive.size());
        ArchiveReader r(src);
        EntryHeader h;
        EXPECT_EQ(r.next(h), ReadStatus::Corrupt);
        EXPECT_NE(r.lastError().find("control character"), std::string::npos) << r.lastError();
        EXPECT_NE(r.lastError().find(c.shown), std::string::npos) << r.lastError();
    }
    // A newline in a name is refused on writing too.
    EXPECT_FALSE(encodeHeader({"2024/B01/a\nb.pdf", false, Method::Stored, 0, 0, 0, 0}))
        << "what the reader refuses is never written";
}

TEST(ArchiveReader, DamageIsReported) {
    // Two entries, one compressed from 30000 sample bytes and one tiny, must read cleanly before
    // any damage is applied.
    Bytes good = makeArchive({{"a.pdf", lha_test::sampleBytes(30000, 1, true)}, {"b.pdf", "tiny"}});
    ASSERT_EQ(readAll(good).status, ReadStatus::End);

    Bytes badHeaderCrc = good;
    badHeaderCrc[30] ^= 1;  // inside the first header's name
    EXPECT_EQ(readAll(badHeaderCrc).status, ReadStatus::Corrupt);

    Bytes badData = good;
    badData[good.size() / 3] ^= 0x55;
    // Any status except End is accepted for damaged data.
    EXPECT_NE(readAll(badData).status, ReadStatus::End);

    // Flipping the level-0 header's checksum byte must be caught before the entry is read.
    Bytes badSum = oldHeader(0, "A.TXT", "x");
    badSum[1] ^= 1;
    EXPECT_EQ(readAll(badSum).status, ReadStatus::Corrupt);
}

// Reads every prefix of a two-entry archive; only an empty prefix or one ending exactly after the
// first entry may end as End, every other cut must report something else.
TEST(ArchiveReader, EveryTruncationIsAnErrorOrEndsAtAnEntryBoundary) {
    Bytes good = makeArchive({{"a.pdf", lha_test::sampleBytes(20000, 2, true)}, {"b.pdf", "tiny"}});
    Read full = readAll(good);
    ASSERT_EQ(full.headers.size(), 2u);
    // The first entry ends after its raw header bytes and its compressed data.
    const std::size_t firstEnd = full.headers[0].raw.size() + full.headers[0].compressedSize;
    // The last byte, the end marker, is never cut off in this loop.
    for (std::size_t cut = 0; cut < good.size() - 1; ++cut) {
        Read r = readAll(good.substr(0, cut));
        bool boundary = cut == 0 || cut == firstEnd || cut == good.size() - 1;
        if (boundary)
            EXPECT_EQ(r.status, ReadStatus::End) << cut;
        else
            EXPECT_NE(r.status, ReadStatus::End) << cut;
    }
}
