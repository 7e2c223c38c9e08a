#pragma once
// One archive entry's header: reading levels 0, 1 and 2, writing level 2.
//
// Written headers follow what the independent readers accept (docs/lzh-format.md):
// byte 19 = 0x20, OS id 'U' so lhasa does not lower-case all-capital names, the header-CRC
// extended header first, names by the rule of names.h with the code-page header (932) so
// libarchive decodes them, UTF-16 name headers for names that are not exact CP932, the time
// in the base header only (the Windows time header too when the base cannot hold it), and
// never a header size that is a multiple of 256.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/lha/byte_io.h"
#include "platform/lha/lh_method.h"

namespace lha {

struct EntryHeader {
    std::string methodId;          // e.g. "-lh5-"; may be one this library cannot decode
    std::optional<Method> method;  // nullopt for such methods
    bool isDirectory = false;
    std::uint64_t compressedSize = 0;
    std::uint64_t originalSize = 0;
    std::int64_t mtime = 0;  // Unix seconds, UTC
    std::uint16_t crc = 0;   // CRC-16 of the original data
    std::uint8_t os = 0;
    int level = 0;
    std::string path;                // UTF-8, '/' between components, no leading or trailing '/'
    std::vector<unsigned char> raw;  // the header bytes as stored (copied unchanged by "u")
};

enum class [[nodiscard]] HeaderStatus{Ok, End, Corrupt, BadName};

// Reads the next header from `in` (positioned at a header or at the end marker). On Ok the
// source stands at the entry's first data byte. End = a 0x00 byte or the physical end.
// Corrupt = truncated, bad checksum/CRC, impossible sizes, or a path that names nothing.
// Paths are sanitised: empty, "." and ".." components and leading separators are dropped.
// Names are decoded by names.h's decodeStoredName (the UTF-16 headers win when present).
// BadName = a component holds a control character (names.h); `out.path` then holds the whole
// name with its controls escaped, to be shown.
[[nodiscard]] HeaderStatus readHeader(ByteSource& in, EntryHeader& out);

struct NewEntry {
    std::string path;  // UTF-8, '/' separated, relative
    bool isDirectory = false;
    Method method = Method::Stored;
    std::uint64_t compressedSize = 0;
    std::uint64_t originalSize = 0;
    std::int64_t mtime = 0;
    std::uint16_t crc = 0;
};

// True when a header can hold the time `mtime` (Unix seconds) exactly: from just after
// 1601-01-01 00:00:00 UTC to about year 60000. Times from 1970 to 2106 go in the base header;
// others in the Windows time header, with the base header holding the nearest time it can.
[[nodiscard]] bool timeStorable(std::int64_t mtime);

// The level-2 header for `e`; nullopt when a path component cannot be stored (names.h), the
// path is empty, the header would be 4 KiB or more (older readers keep headers in a 4 KiB
// buffer), a size needs 64 bits, or the time cannot be stored (timeStorable).
[[nodiscard]] std::optional<std::vector<unsigned char>> encodeHeader(const NewEntry& e);

// DOS date/time (local time) <-> Unix seconds, for level 0/1 headers.
[[nodiscard]] std::int64_t dosTimeToUnix(std::uint32_t dos);

}  // namespace lha
