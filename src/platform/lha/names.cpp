#include "platform/lha/names.h"

#include "platform/lha/cp932.h"

namespace lha {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (valid text assumed).
std::size_t sequenceLength(unsigned char lead) {
    // Continuation bytes would count as 1 here; callers pass valid UTF-8, so only lead bytes reach
    // this function.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// True when every non-ASCII character of valid UTF-8 `s` lies at U+0800 or above.
bool onlyWideCharacters(std::string_view s) {
    bool any = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = sequenceLength(c);
        // A two-byte sequence is what CP932 half-width katakana can also read as, so it rules out
        // preferring UTF-8. Pure ASCII returns false, leaving it to CP932.
        if (n == 2) return false;
        any |= n > 2;
        i += n;
    }
    return any;
}

bool madeOnWindows(std::uint8_t os) {
    return os == 'M' || os == 'w' || os == 'W';
}

}  // namespace

std::optional<std::string> toExactCp932(std::string_view utf8) {
    auto cp = utf8ToCp932(utf8);
    if (!cp) return std::nullopt;
    auto back = cp932ToUtf8(*cp);
    // Comparing the round trip with the input rejects characters that convert only one way.
    if (!back || *back != utf8) return std::nullopt;
    return cp;
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

std::string escapeControls(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
            out += "\\u00";
            out += hex[next >> 4];
            out += hex[next & 0xF];
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<StoredComponent> storeComponent(std::string_view component) {
    // Bytes that are not UTF-8 are kept as they are only when they read as CP932; the decoded text
    // is the archive name.
    if (!isUtf8(component)) {
        auto text = cp932ToUtf8(component);
        if (!text || hasControlCharacter(*text)) return std::nullopt;
        return StoredComponent{std::string(component), false, *text};
    }
    if (hasControlCharacter(component)) return std::nullopt;
    if (auto exact = toExactCp932(component))
        return StoredComponent{*exact, false, std::string(component)};
    // Each UTF-8 sequence is converted on its own. Example: "a〜b" becomes "a_b" with needsUtf16
    // set, because 〜 is not exact CP932.
    std::string standIn;
    for (std::size_t i = 0; i < component.size();) {
        const std::size_t n = sequenceLength(static_cast<unsigned char>(component[i]));
        auto one = toExactCp932(component.substr(i, n));
        standIn += one ? *one : std::string("_");
        i += n;
    }
    return StoredComponent{standIn, true, std::string(component)};
}

std::optional<std::string> archiveNameOf(std::string_view relativePath) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relativePath.find('/', start);
        const std::string_view comp = relativePath.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto stored = storeComponent(comp);
        if (!stored) return std::nullopt;
        out += stored->archive;
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::string decodeStoredName(std::string_view bytes, std::optional<std::uint32_t> codePage,
                             std::uint8_t os) {
    // If the header's code page fails to decode the bytes, the guessing below still runs.
    if (codePage) {
        std::optional<std::string> s;
        if (*codePage == 932)
            s = cp932ToUtf8(bytes);
        else if (*codePage == 65001)
            s = isUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
        else
            s = toUtf8(bytes, ("CP" + std::to_string(*codePage)).c_str());
        if (s) return *s;
    }
    const bool utf8 = isUtf8(bytes);
    auto cp932 = cp932ToUtf8(bytes);
    if (utf8 && !cp932) return std::string(bytes);
    if (cp932 && !utf8) return *cp932;
    if (cp932) {
        // Both readings work (always so for ASCII). Half-width katakana in CP932 read as
        // two-byte UTF-8 (ﾏｽ as Ͻ); Japanese UTF-8 is made of three-byte sequences.
        if (!madeOnWindows(os) && onlyWideCharacters(bytes)) return std::string(bytes);
        return *cp932;
    }
    // Latin-1 gives every byte a character, so a name always comes out.
    return toUtf8(bytes, "ISO-8859-1").value_or(std::string());
}

}  // namespace lha
