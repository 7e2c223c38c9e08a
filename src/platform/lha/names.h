#pragma once
// Names in the archive. One rule decides how a name is stored, and the same rule is offered
// to callers that must know whether a path survives CP932 (the engine's list file):
//
//   A text is "exact CP932" when it converts to CP932 and back to itself. Some characters
//   convert only one way (〜 U+301C becomes the bytes of ～ U+FF5E; also ‖ − — ¢ £ ¬), so
//   two different names could otherwise be stored as one.
//
// Each path component is stored in the header as
//   - its CP932 bytes, when it is exact CP932;
//   - its own bytes, when it is not UTF-8 but valid CP932 (a name copied from a Windows
//     installation keeps its CP932 bytes: they are the format's own encoding);
//   - otherwise a stand-in (each character that is not exact CP932 replaced by '_') plus
//     the UTF-16 name header, which our reader and libarchive prefer.
// The name a reader gives back (the "archive name") is UTF-8: the component itself, or the
// CP932 bytes decoded. A component that is neither UTF-8 nor CP932, or that holds a control
// character, cannot be stored.
//
// Reading names from other tools' archives: see decodeStoredName.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lha {

// The CP932 bytes of `utf8` when they convert back to exactly `utf8`; nullopt otherwise
// (also for text that is not UTF-8).
[[nodiscard]] std::optional<std::string> toExactCp932(std::string_view utf8);

struct StoredComponent {
    std::string bytes;    // what the 0x01 / 0x02 headers hold
    bool needsUtf16;      // a stand-in: the UTF-16 headers must carry the real name
    std::string archive;  // UTF-8, what a reader gives back
};

// How one path component (no '/') is stored; nullopt when it is neither UTF-8 nor CP932 or
// holds a control character.
[[nodiscard]] std::optional<StoredComponent> storeComponent(std::string_view component);

// The UTF-8 name a reader gives back for a relative disk path ('/' separated); nullopt when
// a component cannot be stored.
[[nodiscard]] std::optional<std::string> archiveNameOf(std::string_view relativePath);

// Decodes a stored name component of an archive. The archive's own marks decide: the
// code-page header when present; otherwise CP932, as Japanese LZH tools write, unless the
// bytes are not CP932 or read as UTF-8 made only of characters from U+0800 up (Japanese
// UTF-8, which tools on Unix may write). An archive made on MS-DOS or Windows (OS id 'M',
// 'w', 'W') never holds UTF-8 without the code-page header. Bytes that are none of these
// are read as Latin-1, so a name always comes out.
// True when UTF-8 `text` holds a control character: C0 (NUL included), DEL or C1. Such a
// name is never stored, and a reader refuses it: the system cuts a name at a NUL, and a
// terminal obeys escapes.
[[nodiscard]] bool hasControlCharacter(std::string_view text);

// `text` fit to be shown: each C0 control and DEL as \xHH, each C1 control as \u00HH, a
// backslash as \\; everything else unchanged.
[[nodiscard]] std::string escapeControls(std::string_view text);

[[nodiscard]] std::string decodeStoredName(std::string_view bytes,
                                           std::optional<std::uint32_t> codePage, std::uint8_t os);

}  // namespace lha
