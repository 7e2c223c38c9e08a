// The file header, read and checked before libmdb sees the file: libmdb trusts what it
// reads, so anything that is not a whole, known Jet file is refused here first.

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/jet/jet_internal.h"

namespace jetfile {
namespace {

// Part of the header is RC4-encoded with a fixed key (the same in every Jet file).
void rc4(const unsigned char* key, size_t keyLen, unsigned char* data, size_t n) {
    // RC4 key schedule: s starts as the identity permutation and is shuffled by the key, which
    // repeats every keyLen bytes.
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLen]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // Keystream phase: each output byte is XORed into data in place, so running the same call
    // again restores the input.
    unsigned a = 0;
    j = 0;
    for (size_t k = 0; k < n; ++k) {
        a = (a + 1) & 0xFF;
        j = (j + s[a]) & 0xFF;
        std::swap(s[a], s[j]);
        data[k] ^= s[(s[a] + s[j]) & 0xFF];
    }
}

// Little-endian read; p[3] is widened first so shifting it by 24 cannot overflow an int.
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Jet 3 keeps the password plainly in the decoded header; Jet 4 XORs every four bytes with
// the whole days of the file's creation date, so an empty password reads as that pattern.
bool hasPassword(const unsigned char* h, int version) {
    const unsigned char* pw = h + 0x42;
    if (version == 3) {
        for (int i = 0; i < 20; ++i)
            if (pw[i] != 0) return true;
        return false;
    }
    double created = 0;
    std::memcpy(&created, h + 0x72, sizeof created);
    unsigned char mask[4] = {};
    // The range check keeps the cast to int32 defined; outside it the mask stays zero. With
    // created 36526.75 the whole days are 36526 (0x8EAE), so the mask is AE 8E 00 00.
    if (created > -2147483648.0 && created < 2147483647.0) {
        const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(days >> (8 * i));
    }
    // A byte counts as a password only when it is neither its mask byte nor zero.
    for (int i = 0; i < 40; ++i)
        if (pw[i] != mask[i % 4] && pw[i] != 0) return true;
    return false;
}

}  // namespace

// "/a/b.mdb" gives "b.mdb", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Checks run from cheap to costly: stat and file type, then the first 0x200 bytes, then the size
// against the page size. Only after that is the header decoded, and each refusal throws an Error
// of its own kind.
Header readHeader(const std::string& path) {
    const std::string name = baseName(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Error(Error::Kind::Io, name + ": cannot be read: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw Error(Error::Kind::Io, name + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(Error::Kind::Io, name + ": cannot be opened");
    unsigned char h[0x200] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // A short file leaves the rest of h zero; got records how many bytes were really read.
    const auto got = static_cast<size_t>(in.gcount());

    static const unsigned char kMagic[4] = {0x00, 0x01, 0x00, 0x00};
    const bool jet = got >= 0x20 && std::memcmp(h, kMagic, 4) == 0 &&
                     std::memcmp(h + 4, "Standard Jet DB", 16) == 0;
    const bool ace = got >= 0x20 && std::memcmp(h, kMagic, 4) == 0 &&
                     std::memcmp(h + 4, "Standard ACE DB", 16) == 0;
    // A Jet signature with a version byte from 2 to 6 is also refused as ACE.
    if (ace || (jet && h[0x14] >= 2 && h[0x14] <= 6))
        throw Error(Error::Kind::Ace, name + ": an ACE (.accdb) database, which is not read");
    if (!jet || got < sizeof h)
        throw Error(Error::Kind::NotJet,
                    name + ": not a Jet database" + std::string(jet ? " (too small for one)" : ""));
    Header hd;
    if (h[0x14] == 0) {
        hd.version = 3;
        hd.pageSize = 2048;
    } else if (h[0x14] == 1) {
        hd.version = 4;
        hd.pageSize = 4096;
    } else {
        throw Error(Error::Kind::Version, name + ": unknown Jet engine version " +
                                              std::to_string(static_cast<int>(h[0x14])));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Needs at least two whole pages: with 4096-byte pages 8192 bytes pass as 2 pages, while 4096
    // (one page) or 10240 (2.5 pages) are refused.
    if (size < 2 * static_cast<std::uint64_t>(hd.pageSize) ||
        size % static_cast<std::uint64_t>(hd.pageSize) != 0)
        throw Error(Error::Kind::Damaged, name + ": damaged: its size (" + std::to_string(size) +
                                              " bytes) is not a whole number of " +
                                              std::to_string(hd.pageSize) +
                                              "-byte pages (cut short or torn)");
    hd.pages = size / static_cast<std::uint64_t>(hd.pageSize);
    static const unsigned char kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // Decodes in place from 0x18 on; every field read below lies inside that decoded span.
    rc4(kHeaderKey, 4, h + 0x18, hd.version == 3 ? 126 : 128);
    hd.codePage = h[0x3C] | (h[0x3D] << 8);
    hd.encoded = le32(h + 0x3E) != 0;
    hd.password = hasPassword(h, hd.version);
    return hd;
}

}  // namespace jetfile
