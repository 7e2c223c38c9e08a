// Header parsing works on a copy of the header bytes: the size fields are checked against
// what was actually read before any field is taken, so damaged headers end in Corrupt.
#include "platform/lha/header.h"

#include <cstring>
#include <ctime>

#include "platform/lha/cp932.h"
#include "platform/lha/crc16.h"
#include "platform/lha/names.h"

namespace lha {
namespace {

// readLevel01 checks this before each extension is read, so raw never grows past 65536 bytes
// however long the chain is.
constexpr std::size_t kMaxHeader = 65536;  // level-1 extension chains stop here

// Windows file times count 100 ns steps from 1601-01-01 UTC in 64 bits.
constexpr std::int64_t kWindowsEpoch = 11644473600;  // seconds from 1601 to 1970
constexpr std::int64_t kTicks = 10000000;
// The last Unix second whose tick count since 1601 still fits in 64 bits: UINT64_MAX / 10^7 =
// 1844674407370 seconds, minus kWindowsEpoch gives 1833029933770. encodeHeader's tick product
// cannot overflow below it.
constexpr std::int64_t kLatestWindowsSecond =
    static_cast<std::int64_t>(UINT64_MAX / kTicks) - kWindowsEpoch;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened before its shift so that bit 31 is set in an unsigned value, not through
// a signed int.
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (std::uint64_t(le32(p + 4)) << 32);
}
// The vector must already hold at + 2 bytes. Like put32, it never grows it.
void put16(std::vector<unsigned char>& v, std::size_t at, unsigned x) {
    v[at] = x & 0xFF;
    v[at + 1] = (x >> 8) & 0xFF;
}
void put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// Appends exactly count bytes to raw, looping because a read may return fewer bytes than asked. A
// read of 0 means the source ran dry: raw keeps its zero-filled tail and false comes back, which
// every caller turns into Corrupt.
bool readExact(ByteSource& in, std::vector<unsigned char>& raw, std::size_t count) {
    std::size_t at = raw.size();
    raw.resize(at + count);
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = in.read(raw.data() + at + got, count - got);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

// What the extended headers say about names and sizes.
struct Extras {
    std::string name, dir;
    // Set even for an empty body, so an empty name extension still replaces the base header's name
    // in buildPath.
    bool hasName = false, hasDir = false;
    // Empty means absent: buildPath prefers these only when non-empty.
    std::string utf16Name, utf16Dir;
    std::optional<std::uint32_t> codePage;
    std::optional<std::uint32_t> unixTime;
    std::optional<std::uint64_t> windowsTime;  // last write, 100 ns steps from 1601
    std::optional<std::uint64_t> bigCompressed, bigOriginal;
    std::optional<std::size_t> crcAt;  // offset of the header-CRC field in raw
};

// size counts the type byte, the body and the 2-byte next-size field, so len = size - 3. Example:
// size 7 gives type, 4 body bytes, 2 size bytes. Callers ensure size >= 3 and that at + size lies
// inside raw.
void takeExtension(const std::vector<unsigned char>& raw, std::size_t at, std::size_t size,
                   Extras& x) {
    const unsigned char type = raw[at];
    const unsigned char* body = raw.data() + at + 1;
    const std::size_t len = size - 3;
    const char* chars = reinterpret_cast<const char*>(body);
    switch (type) {
        case 0x00:
            if (len >= 2) x.crcAt = at + 1;
            break;
        case 0x01:
            x.name.assign(chars, len), x.hasName = true;
            break;
        case 0x02:
            x.dir.assign(chars, len), x.hasDir = true;
            break;
        case 0x41:  // creation, last write, last access
            // The body holds three 8-byte times. Offset 8 is the last write, and 0 there is taken
            // as no time.
            if (len == 24 && le64(body + 8) != 0) x.windowsTime = le64(body + 8);
            break;
        case 0x42:
            // Only readLevel2 uses these, in place of the 32-bit base fields.
            if (len == 16) x.bigCompressed = le64(body), x.bigOriginal = le64(body + 8);
            break;
        case 0x44:
            x.utf16Name.assign(chars, len);
            break;
        case 0x45:
            x.utf16Dir.assign(chars, len);
            break;
        case 0x46:
            if (len == 4) x.codePage = le32(body);
            break;
        case 0x54:
            if (len == 4) x.unixTime = le32(body);
            break;
        default:
            break;  // attributes, Unix modes, comments, ...: not needed to read or extract
    }
}

// Each separator ends a component, so leading, doubled or trailing separators give empty
// components. Example: "/a//b" gives "", "a", "", "b". joinSanitised drops these, and encodeHeader
// rejects them.
void addComponents(const std::string& text, std::vector<std::string>& out) {
    std::string cur;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
}

// Splits raw name bytes at 0xFF, decodes each piece, then splits at '\' and '/'.
void addRawComponents(const std::string& bytes, const std::optional<std::uint32_t>& cp,
                      std::uint8_t os, std::vector<std::string>& out) {
    std::size_t start = 0;
    // Running to i == size emits the last piece even without any 0xFF. Example: "a\xFFb" decodes
    // "a" and "b" separately, while an empty string decodes one empty piece.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || static_cast<unsigned char>(bytes[i]) == 0xFF) {
            addComponents(decodeStoredName(bytes.substr(start, i - start), cp, os), out);
            start = i + 1;
        }
    }
}

// Stepping by two finds 0xFF 0xFF only on code-unit boundaries. A piece that fails to convert
// becomes "_", and an odd trailing byte is ignored.
void addUtf16Components(const std::string& bytes, std::vector<std::string>& out) {
    const std::size_t even = bytes.size() & ~std::size_t(1);
    std::size_t start = 0;
    auto piece = [&](std::size_t end) {
        addComponents(utf16leToUtf8(bytes.substr(start, end - start)).value_or("_"), out);
    };
    for (std::size_t i = 0; i < even; i += 2) {
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            static_cast<unsigned char>(bytes[i + 1]) == 0xFF) {
            piece(i);
            start = i + 2;
        }
    }
    // Unlike the raw form, a trailing separator adds no empty piece.
    if (start < even) piece(even);
}

std::string joinSanitised(const std::vector<std::string>& comps) {
    std::string path;
    for (const auto& c : comps) {
        // ".." is dropped, not resolved, so "a/../b" becomes "a/b" and no path can climb above the
        // extraction root.
        if (c.empty() || c == "." || c == "..") continue;
        if (!path.empty()) path += '/';
        path += c;
    }
    return path;
}

// The entry's path, or nullopt when a component holds a control character (`shown` then
// gets the whole name escaped, for the message).
std::optional<std::string> buildPath(const Extras& x, const std::string& baseName, std::uint8_t os,
                                     std::string& shown) {
    // The directory components come first, then the name's. For each, a non-empty UTF-16 header
    // wins over the raw bytes.
    std::vector<std::string> comps;
    if (!x.utf16Dir.empty())
        addUtf16Components(x.utf16Dir, comps);
    else if (x.hasDir)
        addRawComponents(x.dir, x.codePage, os, comps);
    if (!x.utf16Name.empty())
        addUtf16Components(x.utf16Name, comps);
    else
        addRawComponents(x.hasName ? x.name : baseName, x.codePage, os, comps);
    // Every component is checked, including ones joinSanitised would drop. `shown` joins all of
    // them, empty ones too.
    for (const auto& c : comps) {
        if (!hasControlCharacter(c)) continue;
        shown.clear();
        for (const auto& d : comps) shown += (shown.empty() ? "" : "/") + escapeControls(d);
        return std::nullopt;
    }
    return joinSanitised(comps);
}

// The Windows time, when the header has one, is exact for any date; the base header's
// (DOS local time, or 32-bit Unix seconds) is not.
void takeWindowsTime(const Extras& x, EntryHeader& out) {
    // Whole seconds only; the sub-second ticks are truncated. Example: 116444736000000000 ticks /
    // 10^7 - 11644473600 = 0, that is 1970-01-01. Called last, it overrides the DOS and Unix
    // times.
    if (x.windowsTime)
        out.mtime = static_cast<std::int64_t>(*x.windowsTime / kTicks) - kWindowsEpoch;
}

// The argument is evaluated first. On nullopt, buildPath has already written the escaped name into
// out.path through `shown`, and it stays there.
HeaderStatus takePath(std::optional<std::string> path, EntryHeader& out) {
    if (!path) return HeaderStatus::BadName;
    out.path = std::move(*path);
    return HeaderStatus::Ok;
}

// On entry raw holds the 21 bytes readHeader read. raw[0] excludes the 2-byte size/checksum
// prefix, hence + 2. Both minimums exceed 21, so total - raw.size() cannot underflow.
HeaderStatus readLevel01(ByteSource& in, std::vector<unsigned char>& raw, EntryHeader& out) {
    const std::size_t total = raw[0] + 2u;
    const int level = raw[20];
    if (total < (level == 0 ? 24u : 27u) || !readExact(in, raw, total - raw.size()))
        return HeaderStatus::Corrupt;
    // The byte sum of raw[2..total) modulo 256 must equal raw[1]. Level-1 extension headers are
    // outside it.
    unsigned sum = 0;
    for (std::size_t i = 2; i < total; ++i) sum += raw[i];
    if ((sum & 0xFF) != raw[1]) return HeaderStatus::Corrupt;
    const std::size_t nameLen = raw[21];
    // The name and its 2-byte CRC must fit. Level 1 also needs the OS byte and the 2-byte next
    // size after them: 22 + n + 2 + 1 + 2 = 27 + n.
    if (22 + nameLen + 2 > total || (level == 1 && 27 + nameLen > total))
        return HeaderStatus::Corrupt;
    std::string baseName(reinterpret_cast<const char*>(&raw[22]), nameLen);
    out.crc = le16(&raw[22 + nameLen]);
    // A level-0 header may end right after the CRC, and os is then 0.
    out.os = (total > 24 + nameLen) ? raw[24 + nameLen] : 0;
    out.mtime = dosTimeToUnix(le32(&raw[15]));
    // At level 1 this field counts the extension headers plus the data. Example: a field of 1000
    // with 30 extension bytes gives compressedSize 970.
    std::uint64_t skip = le32(&raw[7]);
    Extras x;
    if (level == 1) {
        std::size_t next = le16(&raw[total - 2]);
        std::uint64_t extTotal = 0;
        while (next != 0) {
            if (next < 3 || raw.size() + next > kMaxHeader) return HeaderStatus::Corrupt;
            std::size_t at = raw.size();
            if (!readExact(in, raw, next)) return HeaderStatus::Corrupt;
            takeExtension(raw, at, next, x);
            extTotal += next;
            // Each extension ends with the size of the next one, and 0 ends the chain.
            next = le16(&raw[raw.size() - 2]);
        }
        if (extTotal > skip) return HeaderStatus::Corrupt;
        skip -= extTotal;
        // A Unix-time extension replaces the DOS time; a Windows time then replaces both.
        if (x.unixTime) out.mtime = *x.unixTime;
    }
    takeWindowsTime(x, out);
    out.compressedSize = skip;
    out.originalSize = le32(&raw[11]);
    return takePath(buildPath(x, baseName, out.os, out.path), out);
}

HeaderStatus readLevel2(ByteSource& in, std::vector<unsigned char>& raw, EntryHeader& out) {
    // At level 2 the first field is the whole header's size, and the extension chain starts at 26
    // with its first size at 24.
    const std::size_t total = le16(&raw[0]);
    if (total < 26 || !readExact(in, raw, total - raw.size())) return HeaderStatus::Corrupt;
    Extras x;
    std::size_t at = 26, size = le16(&raw[24]);
    while (size != 0) {
        // Keeping every extension inside total keeps both takeExtension and the le16 read at at -
        // 2 within raw.
        if (size < 3 || at + size > total) return HeaderStatus::Corrupt;
        takeExtension(raw, at, size, x);
        at += size;
        size = le16(&raw[at - 2]);
    }
    // Anything between the chain's end and `total` is padding; the data starts at `total`.
    if (x.crcAt) {
        // The CRC covers the whole header with its own field zeroed. A copy is used so that raw
        // stays as stored.
        std::vector<unsigned char> copy(raw);
        copy[*x.crcAt] = copy[*x.crcAt + 1] = 0;
        if (crc16(0, copy.data(), copy.size()) != le16(&raw[*x.crcAt]))
            return HeaderStatus::Corrupt;
    }
    out.compressedSize = x.bigCompressed.value_or(le32(&raw[7]));
    out.originalSize = x.bigOriginal.value_or(le32(&raw[11]));
    // The level-2 base time is Unix seconds, not DOS time.
    out.mtime = le32(&raw[15]);
    takeWindowsTime(x, out);
    out.crc = le16(&raw[21]);
    out.os = raw[23];
    // A level-2 base header has no name; without a 0x01 extension, the empty name adds only a
    // component that gets dropped.
    return takePath(buildPath(x, std::string(), out.os, out.path), out);
}

}  // namespace

// DOS layout: years since 1980 in bits 25-31, month 21-24, day 16-20, hour 11-15, minute 5-10,
// seconds/2 in bits 0-4. Example: 0x00210000 is 1980-01-01 00:00:00 local time. A failed mktime
// gives 0.
std::int64_t dosTimeToUnix(std::uint32_t dos) {
    std::tm t{};
    t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((dos << 1) & 0x3E);
    t.tm_isdst = -1;
    std::time_t r = std::mktime(&t);
    return r == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(r);
}

HeaderStatus readHeader(ByteSource& in, EntryHeader& out) {
    // The reset keeps fields of the previous entry out. raw is out.raw, so the header bytes stay
    // with the entry.
    out = EntryHeader{};
    std::vector<unsigned char>& raw = out.raw;
    raw.resize(1);
    // No byte at all is End only when the source reports no error.
    if (in.read(raw.data(), 1) == 0) return in.error() ? HeaderStatus::Corrupt : HeaderStatus::End;
    if (raw[0] == 0) return HeaderStatus::End;
    if (!readExact(in, raw, 20)) return HeaderStatus::Corrupt;
    out.level = raw[20];
    out.methodId.assign(reinterpret_cast<const char*>(&raw[2]), 5);
    // Only the "-xxx-" shape is required. An unknown method passes with method nullopt.
    if (out.methodId[0] != '-' || out.methodId[4] != '-') return HeaderStatus::Corrupt;
    out.method = methodFromId(out.methodId);
    out.isDirectory = out.method == Method::Directory;
    HeaderStatus s = HeaderStatus::Corrupt;
    // Any other level stays Corrupt.
    if (out.level == 0 || out.level == 1)
        s = readLevel01(in, raw, out);
    else if (out.level == 2)
        s = readLevel2(in, raw, out);
    // A path that sanitises to nothing, such as "..", names no entry.
    if (s == HeaderStatus::Ok && out.path.empty()) s = HeaderStatus::Corrupt;
    return s;
}

bool timeStorable(std::int64_t mtime) {
    // A Windows time of 0 means "none" to readers, so 1601-01-01 00:00:00 itself is out.
    return mtime > -kWindowsEpoch && mtime <= kLatestWindowsSecond;
}

// Requires a non-empty path whose components are all non-empty and neither "." nor "..". A
// leading, doubled or trailing '/' therefore fails, and so does an empty path.
std::optional<std::vector<unsigned char>> encodeHeader(const NewEntry& e) {
    if (e.originalSize > 0xFFFFFFFFu || e.compressedSize > 0xFFFFFFFFu) return std::nullopt;
    if (!timeStorable(e.mtime)) return std::nullopt;
    // The base time field is an unsigned 32-bit count of Unix seconds.
    const bool baseHoldsTime = e.mtime >= 0 && e.mtime <= 0xFFFFFFFF;
    std::vector<std::string> comps;
    addComponents(e.path, comps);
    for (const auto& c : comps)
        if (c.empty() || c == "." || c == "..") return std::nullopt;
    // A directory stores every component in the directory header and an empty name; a file stores
    // its last component as the name.
    std::string lastComp = e.isDirectory ? std::string() : comps.back();
    if (!e.isDirectory) comps.pop_back();

    bool lossy = false;
    std::string dir, name, dirUtf16, nameUtf16;
    for (const auto& c : comps) {
        auto stored = storeComponent(c);
        if (!stored) return std::nullopt;
        // Once any component needs UTF-16, both the UTF-16 name and directory headers are written.
        lossy |= stored->needsUtf16;
        // Every directory component ends in 0xFF, the last too. Example: "a/b/f" stores dir
        // "a\xFFb\xFF" and name "f".
        dir += stored->bytes + '\xFF';
        dirUtf16 += utf8ToUtf16le(stored->archive).value_or("") + std::string("\xFF\xFF", 2);
    }
    if (!lastComp.empty()) {
        auto stored = storeComponent(lastComp);
        if (!stored) return std::nullopt;
        lossy |= stored->needsUtf16;
        name = stored->bytes;
        nameUtf16 = utf8ToUtf16le(stored->archive).value_or("");
    }

    std::vector<std::pair<unsigned char, std::string>> ext;
    // The CRC field starts as two zero bytes and is filled in once the whole header is built.
    ext.push_back({0x00, std::string(2, '\0')});
    ext.push_back({0x01, name});
    if (!dir.empty()) ext.push_back({0x02, dir});
    if (e.isDirectory) ext.push_back({0x40, std::string("\x10\x00", 2)});
    // The base header's time (Unix seconds, UTC) is what every reader takes; a Windows time
    // header would repeat the same second three times in 27 bytes. Only a time the base
    // header cannot hold (before 1970, after 2106) gets one, and the base header the nearest
    // time it can hold, so that readers without it are off but never wrapped around.
    if (!baseHoldsTime) {
        std::string body(24, '\0');
        // timeStorable keeps mtime + kWindowsEpoch positive and the product within 64 bits.
        // Example: mtime -1 gives 11644473599 * 10^7.
        const auto ticks = static_cast<std::uint64_t>(e.mtime + kWindowsEpoch) *
                           static_cast<std::uint64_t>(kTicks);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 8; ++i)
                body[8 * k + i] = static_cast<char>((ticks >> (8 * i)) & 0xFF);
        ext.push_back({0x41, body});
    }
    ext.push_back({0x46, std::string("\xA4\x03\x00\x00", 4)});  // code page 932
    if (lossy) {
        if (!name.empty()) ext.push_back({0x44, nameUtf16});
        if (!comps.empty()) ext.push_back({0x45, dirUtf16});
    }
    // 24 base bytes plus the first extension's 2-byte size; each extension adds its type byte, its
    // body and a 2-byte next size.
    std::size_t total = 26;
    for (const auto& [type, body] : ext) total += 3 + body.size();
    // A size with low byte 0 would read as the end marker; one information byte in the CRC
    // header moves it (a padding byte instead breaks 7-Zip).
    if ((total & 0xFF) == 0) {
        ext[0].second += '\0';
        ++total;
    }
    if (total >= 4096) return std::nullopt;

    std::vector<unsigned char> h(total, 0);
    put16(h, 0, static_cast<unsigned>(total));
    std::memcpy(&h[2], methodId(e.method), 5);
    put32(h, 7, static_cast<std::uint32_t>(e.compressedSize));
    put32(h, 11, static_cast<std::uint32_t>(e.originalSize));
    // Before 1970 it clamps to 0, after 2106 to 0xFFFFFFFF, the nearest values the field can hold.
    put32(h, 15,
          baseHoldsTime ? static_cast<std::uint32_t>(e.mtime)
          : e.mtime < 0 ? 0u
                        : 0xFFFFFFFFu);
    h[19] = 0x20;
    h[20] = 2;
    put16(h, 21, e.crc);
    h[23] = 'U';
    std::size_t at = 24;
    // The first extension's size goes in bytes 24-25; the loop writes each later size after the
    // preceding body.
    put16(h, at, static_cast<unsigned>(3 + ext[0].second.size()));
    at += 2;
    std::size_t crcAt = 0;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        h[at] = ext[i].first;
        if (ext[i].first == 0x00) crcAt = at + 1;
        std::memcpy(&h[at + 1], ext[i].second.data(), ext[i].second.size());
        at += 1 + ext[i].second.size();
        // The last extension is followed by 0, which ends the chain for readLevel2.
        put16(h, at, i + 1 < ext.size() ? static_cast<unsigned>(3 + ext[i + 1].second.size()) : 0);
        at += 2;
    }
    // The field is still zero here, matching readLevel2, which zeroes it before checking.
    put16(h, crcAt, crc16(0, h.data(), h.size()));
    return h;
}

}  // namespace lha
