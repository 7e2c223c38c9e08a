// iconv wrappers. Descriptors are kept per thread (they must not be shared between the
// packer's threads): opening one loads and closing it unloads a conversion module, which
// cost a fifth of the time of packing many small files when done per name.
#include "platform/lha/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace lha {
namespace {

// Open iconv descriptors kept per thread, looked up by source and target names; the destructor
// closes each one when its thread ends.
struct Descriptors {
    struct Kept {
        std::string from, to;
        iconv_t cd;
    };
    std::vector<Kept> kept;
    ~Descriptors() {
        for (auto& k : kept) iconv_close(k.cd);
    }
    iconv_t get(const char* from, const char* to) {
        for (auto& k : kept)
            if (k.from == from && k.to == to) {
                // Clears any shift state left by the previous conversion on this descriptor.
                iconv(k.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                return k.cd;
            }
        iconv_t cd = iconv_open(to, from);
        // A failed open is not kept, so every later call tries again and hands back the same
        // failure value that convert tests.
        if (cd != reinterpret_cast<iconv_t>(-1)) kept.push_back({from, to, cd});
        return cd;
    }
};

std::optional<std::string> convert(std::string_view in, const char* from, const char* to) {
    thread_local Descriptors descriptors;
    iconv_t cd = descriptors.get(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Room for four output bytes per input byte plus 16; ten input bytes get 56. The buffer never
    // grows, so output that would need more makes iconv fail and gives nullopt.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    // The second call, with no input, writes any closing shift sequence the target needs.
    bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    // Also refuses input that iconv left unconverted.
    if (!ok || srcLeft != 0) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
    // Malformed UTF-8 is refused here, before iconv sees it.
    if (!isUtf8(utf8)) return std::nullopt;
    return convert(utf8, "UTF-8", "CP932");
}

std::optional<std::string> cp932ToUtf8(std::string_view cp932) {
    return convert(cp932, "CP932", "UTF-8");
}

std::optional<std::string> toUtf8(std::string_view bytes, const char* fromCode) {
    return convert(bytes, fromCode, "UTF-8");
}

bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes 0x80 to 0xC1 and 0xF5 upward fail: they are continuation bytes, two-byte
        // overlongs, or start values past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, cp = c & 0x07;
        else
            return false;
        // The sequence must end inside the string: with 2 bytes, i = 0 and extra = 2, 2 >= 2
        // fails.
        if (i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, surrogates and values past U+10FFFF; E0 80
        // 80 gives cp 0, below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> utf8ToUtf16le(std::string_view utf8) {
    if (!isUtf8(utf8)) return std::nullopt;
    return convert(utf8, "UTF-8", "UTF-16LE");
}

std::optional<std::string> utf16leToUtf8(std::string_view utf16le) {
    // An odd byte count cannot be whole 16-bit units.
    if (utf16le.size() % 2) return std::nullopt;
    return convert(utf16le, "UTF-16LE", "UTF-8");
}

}  // namespace lha
