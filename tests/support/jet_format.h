#pragma once
// Internals of the test-only Jet writer shared by its three files: little-endian stores,
// the two versions' layout constants, the tables as the writer keeps them (rows already
// encoded), text conversion, and the page builder that lays a whole file out.

#include "jet_writer.h"

#include <iconv.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet::detail {

// --- little-endian stores ------------------------------------------------------------------

inline void put16(std::string& b, size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void put64(std::string& b, size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void add8(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xff));
}
inline void add16(std::string& b, std::uint32_t v) {
    add8(b, v);
    add8(b, v >> 8);
}
inline void add32(std::string& b, std::uint32_t v) {
    add16(b, v);
    add16(b, v >> 16);
}

// --- layout constants -----------------------------------------------------------------------

struct Format {
    Version version;
    size_t pageSize;
    size_t dataHeader;    // bytes before a data page's row-offset table's first entry
    size_t rowCountAt;    // offset of a data page's row count
    size_t colCountSize;  // bytes of a row's column count and variable-column count
    size_t columnBlock;   // bytes of one column's block in a table definition
};

inline Format formatOf(Version v) {
    if (v == Version::Jet3) return {v, 2048, 10, 8, 1, 18};
    return {v, 4096, 14, 12, 2, 25};
}

constexpr std::uint32_t kJet4Tag = 0x0659;
constexpr std::uint16_t kSlotPointer = 0x4000;
constexpr std::uint16_t kSlotOverflow = 0x8000;
constexpr std::uint16_t kSlotDeleted = 0xC000;

// --- tables as the writer keeps them ----------------------------------------------------------

struct ColInfo {
    Column def;
    bool fixed;
    std::string storedName;  // the name as the definition stores it
    std::uint16_t fixedOffset = 0;
    std::uint16_t varIndex = 0;
    std::uint16_t length = 0;  // as stored in the definition
    std::uint8_t flags = 0;
    std::uint8_t extFlags = 0;
};

struct RowRec {
    std::uint32_t offset;  // into TableState::rowBytes
    std::uint32_t size;
    Slot slot;
    std::uint32_t firstFixup;  // index into fixups, those of this row follow in order
    std::uint16_t fixupCount;
};

// A memo header's pointer to be filled in once the LVAL rows have pages.
struct Fixup {
    std::uint32_t at;  // byte offset within the row
    std::uint32_t lval;
};

struct LvalRow {
    std::string bytes;
    std::int64_t next = -1;  // chained rows: the next row, whose pointer goes in bytes[0..3]
};

struct TableState {
    Table def;
    std::vector<ColInfo> cols;
    bool system = false;
    std::uint16_t varCount = 0;
    std::uint16_t fixedBytes = 0;
    std::string rowBytes;
    std::vector<RowRec> rows;
    std::vector<Fixup> fixups;
    std::vector<LvalRow> lvals;
    std::int64_t count = 0;
};

// --- text --------------------------------------------------------------------------------------

// UTF-8 to UTF-16 code units into `out`; throws on malformed input.
void utf16Of(const std::string& s, std::u16string& out);

// Jet 4's compressed form of `u` into `out`; false when the text cannot take it.
bool compressedForm(const std::u16string& u, std::string& out);

bool isAscii(const std::string& s);

// UTF-8 to CP932 through iconv, remembering what it converted (product data repeats).
class Cp932 {
  public:
    Cp932();
    ~Cp932();
    Cp932(const Cp932&) = delete;
    Cp932& operator=(const Cp932&) = delete;
    // Throws when a character has no CP932 form.
    const std::string& convert(const std::string& s);

  private:
    iconv_t cd_;
    std::unordered_map<std::string, std::string> cache_;
};

// RC4 over `data` in place.
void rc4(const unsigned char* key, size_t keyLen, char* data, size_t n);

// --- the file ------------------------------------------------------------------------------------

struct FileSettings {
    Format fmt;
    Options opt;
    std::uint16_t sortOrder;
};

// Makes the catalog once the user tables' definition pages are known (one per table).
using CatalogMaker = std::function<TableState(const std::vector<std::uint32_t>& definitionPages)>;

// Lays out and writes the whole file: header, global usage map, the catalog's definition on
// page 2, then each table's definition, usage map, data, overflow and LVAL pages.
std::string buildFile(const FileSettings& s, const std::vector<TableState>& tables,
                      const CatalogMaker& makeCatalog);

}  // namespace jet::detail
