// Text for the Jet writer: UTF-8 to UTF-16 and to CP932, Jet 4's compressed form, and the
// RC4 that masks part of the header page.
#include "jet_format.h"

#include <stdexcept>
#include <utility>

namespace jet::detail {

void utf16Of(const std::string& s, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c, extra = 0;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f, extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f, extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07, extra = 3;
        } else {
            throw std::runtime_error("text is not valid UTF-8");
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) throw std::runtime_error("text is not valid UTF-8");
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80) throw std::runtime_error("text is not valid UTF-8");
            cp = (cp << 6) | (t & 0x3f);
        }
        i += 1 + extra;
        if (cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
            throw std::runtime_error("text is not valid UTF-8");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

// Jet 4's compressed form: FF FE, then runs of characters below U+0100 as one byte each
// and other runs as two bytes, a 0x00 byte switching between the two. A character whose
// low byte is 0 cannot be written in it (its 0x00 would read as a switch). Returns false
// when the text cannot be compressed.
bool compressedForm(const std::u16string& u, std::string& out) {
    out.assign("\xff\xfe", 2);
    bool narrow = true;
    for (char16_t c : u) {
        if ((c & 0xff) == 0) return false;
        const bool wantNarrow = c < 0x100;
        if (wantNarrow != narrow) {
            out.push_back('\0');
            narrow = wantNarrow;
        }
        if (narrow)
            add8(out, c);
        else
            add16(out, c);
    }
    return true;
}

Cp932::Cp932() : cd_(iconv_open("CP932", "UTF-8")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert to CP932");
}

Cp932::~Cp932() {
    iconv_close(cd_);
}

const std::string& Cp932::convert(const std::string& s) {
    auto it = cache_.find(s);
    if (it != cache_.end()) return it->second;
    std::string out(s.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(s.data());
    size_t inLeft = s.size();
    char* o = out.data();
    size_t outLeft = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
        throw std::runtime_error("text has a character that CP932 cannot hold");
    out.resize(out.size() - outLeft);
    if (cache_.size() > 100000) cache_.clear();
    return cache_.emplace(s, std::move(out)).first->second;
}

bool isAscii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// --- RC4, for the header's masked area ---------------------------------------------------

void rc4(const unsigned char* key, size_t keyLen, char* data, size_t n) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLen]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[k] = static_cast<char>(static_cast<unsigned char>(data[k]) ^ s[(s[i] + s[j]) & 0xff]);
    }
}

}  // namespace jet::detail
