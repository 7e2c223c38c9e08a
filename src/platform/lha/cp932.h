#pragma once
// Text conversions for archive names, the list file and the command line. CP932 is the
// Japanese Windows code page (glibc iconv "CP932"; plain Shift_JIS lacks characters such as
// ～ ① 髙 and must not be used). Every function returns nullopt when a character cannot be
// converted; nothing is replaced silently.

#include <optional>
#include <string>
#include <string_view>

namespace lha {

[[nodiscard]] std::optional<std::string> utf8ToCp932(std::string_view utf8);
[[nodiscard]] std::optional<std::string> cp932ToUtf8(std::string_view cp932);

// Any iconv code set ("CP1252", ...) to UTF-8.
[[nodiscard]] std::optional<std::string> toUtf8(std::string_view bytes, const char* fromCode);

// UTF-16LE bytes (as the Unicode name headers hold them) <-> UTF-8.
[[nodiscard]] std::optional<std::string> utf8ToUtf16le(std::string_view utf8);
[[nodiscard]] std::optional<std::string> utf16leToUtf8(std::string_view utf16le);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool isUtf8(std::string_view bytes);

}  // namespace lha
