#include "jet_writer.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace jet {
namespace {

// --- little-endian stores -------------------------------------------------------------

void put16(std::string& b, size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& b, size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void add8(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xff));
}
void add16(std::string& b, std::uint32_t v) {
    add8(b, v);
    add8(b, v >> 8);
}
void add32(std::string& b, std::uint32_t v) {
    add16(b, v);
    add16(b, v >> 16);
}

// --- text -----------------------------------------------------------------------------

// UTF-8 to UTF-16 code units into `out`; throws on malformed input.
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

// UTF-8 to CP932 through iconv, remembering what it converted (product data repeats).
class Cp932 {
  public:
    Cp932() : cd_(iconv_open("CP932", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert to CP932");
    }
    ~Cp932() { iconv_close(cd_); }
    Cp932(const Cp932&) = delete;
    Cp932& operator=(const Cp932&) = delete;

    const std::string& convert(const std::string& s) {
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

  private:
    iconv_t cd_;
    std::unordered_map<std::string, std::string> cache_;
};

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

// --- layout constants --------------------------------------------------------------------

struct Format {
    Version version;
    size_t pageSize;
    size_t dataHeader;    // bytes before a data page's row-offset table's first entry
    size_t rowCountAt;    // offset of a data page's row count
    size_t colCountSize;  // bytes of a row's column count and variable-column count
    size_t columnBlock;   // bytes of one column's block in a table definition
};

Format formatOf(Version v) {
    if (v == Version::Jet3) return {v, 2048, 10, 8, 1, 18};
    return {v, 4096, 14, 12, 2, 25};
}

constexpr std::uint32_t kJet4Tag = 0x0659;
constexpr std::uint16_t kSlotPointer = 0x4000;
constexpr std::uint16_t kSlotOverflow = 0x8000;
constexpr std::uint16_t kSlotDeleted = 0xC000;

bool isFixed(ColumnType t) {
    return t != ColumnType::Text && t != ColumnType::Memo && t != ColumnType::Binary &&
           t != ColumnType::Ole;
}

size_t fixedSize(ColumnType t) {
    switch (t) {
        case ColumnType::Boolean:
            return 0;  // the value is the column's bit in the NULL mask
        case ColumnType::Byte:
            return 1;
        case ColumnType::Integer:
            return 2;
        case ColumnType::Long:
            return 4;
        default:
            return 8;
    }
}

std::string named(const std::string& s) {
    return "\"" + s + "\"";
}

// --- one table -----------------------------------------------------------------------------

struct ColInfo {
    Column def;
    bool fixed;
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

// A memo header's pointer, or a chained LVAL row's next pointer, to be filled in once
// the LVAL rows have pages.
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

// Where rows ended up: page number and slot of each item.
struct Placement {
    std::uint32_t page;
    std::uint16_t slot;
};

// Packs items of the given sizes into pages in order: returns for each page the number
// of items on it.
std::vector<size_t> pack(const std::vector<size_t>& sizes, const Format& f, size_t maxRows) {
    std::vector<size_t> pages;
    size_t used = f.dataHeader, n = 0;
    for (size_t s : sizes) {
        if (n > 0 && (used + 2 + s > f.pageSize || n >= maxRows)) {
            pages.push_back(n);
            used = f.dataHeader, n = 0;
        }
        used += 2 + s;
        ++n;
    }
    if (n) pages.push_back(n);
    return pages;
}

}  // namespace

Date dateOf(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                             std::chrono::day{day}};
    if (!ymd.ok()) throw std::runtime_error("not a calendar date");
    const sys_days epoch = std::chrono::year{1899} / December / 30;
    const double days = static_cast<double>((sys_days{ymd} - epoch).count());
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return {days >= 0 ? days + time : days - time};
}

struct Writer::Impl {
    Version version;
    Format fmt;
    Options opt;
    std::vector<TableState> tables;
    std::unique_ptr<Cp932> cp932;

    Impl(Version v, Options o) : version(v), fmt(formatOf(v)), opt(o) {
        if (v == Version::Jet3) {
            if (opt.codePage != 932) throw std::runtime_error("only code page 932 is supported");
            cp932 = std::make_unique<Cp932>();
        }
        if (opt.maxRowsPerPage < 1 || opt.maxRowsPerPage > 255)
            throw std::runtime_error("maxRowsPerPage must be 1..255");
    }

    std::uint16_t sortOrder() const { return version == Version::Jet3 ? 0x0411 : 0x0409; }

    // Text as stored in this version (names and values).
    std::string text(const std::string& s, bool mayCompress) {
        std::string out;
        appendText(s, mayCompress, out);
        return out;
    }

    // Appends text as this version stores it. Plain ASCII, the bulk of real data, takes a
    // short way; anything else goes through UTF-16 in a buffer kept for reuse.
    void appendText(const std::string& s, bool mayCompress, std::string& out) {
        if (version == Version::Jet3) {
            out += isAscii(s) ? s : cp932->convert(s);
            return;
        }
        const bool compress = mayCompress && opt.textForm != TextForm::Plain && !s.empty();
        const bool force = opt.textForm == TextForm::ForceCompressed;
        if (isAscii(s) && s.find('\0') == std::string::npos) {
            if (compress && (force || s.size() > 2)) {
                out.append("\xff\xfe", 2);
                out += s;
                return;
            }
            const size_t at = out.size();
            out.resize(at + 2 * s.size());
            for (size_t i = 0; i < s.size(); ++i) {
                out[at + 2 * i] = s[i];
                out[at + 2 * i + 1] = '\0';
            }
            return;
        }
        utf16Of(s, units_);
        if (compress && compressedForm(units_, packed_) &&
            (force || packed_.size() < units_.size() * 2)) {
            out += packed_;
            return;
        }
        const size_t at = out.size();
        out.resize(at + 2 * units_.size());
        for (size_t i = 0; i < units_.size(); ++i) {
            out[at + 2 * i] = static_cast<char>(units_[i] & 0xff);
            out[at + 2 * i + 1] = static_cast<char>(units_[i] >> 8);
        }
    }
    std::u16string units_;
    std::string packed_;

    int addTable(const Table& t, bool system);
    void addRow(TableState& t, const std::vector<Cell>& cells, Slot slot);
    std::string encodeValue(TableState& t, const ColInfo& c, const Value& v, size_t at,
                            std::vector<Fixup>& fx);
    std::string definition(const TableState& t, std::uint32_t usedMap, std::uint32_t freeMap) const;
    std::string bytes() const;
};

int Writer::Impl::addTable(const Table& t, bool system) {
    if (t.columns.empty()) throw std::runtime_error("table " + named(t.name) + " has no columns");
    if (t.columns.size() > 255)
        throw std::runtime_error("table " + named(t.name) + " has too many columns");
    for (const TableState& other : tables) {
        std::string a = other.def.name, b = t.name;
        for (auto* s : {&a, &b})
            std::transform(s->begin(), s->end(), s->begin(), [](unsigned char ch) {
                return ch < 0x80 ? static_cast<char>(std::tolower(ch)) : static_cast<char>(ch);
            });
        if (a == b) throw std::runtime_error("table " + named(t.name) + " is already there");
    }
    TableState s;
    s.def = t;
    s.system = system;
    for (const Column& c : t.columns) {
        ColInfo ci{c, isFixed(c.type)};
        ci.flags = static_cast<std::uint8_t>((ci.fixed ? 0x01 : 0x00) | 0x02 | (system ? 0x10 : 0));
        if (ci.fixed) {
            ci.fixedOffset = s.fixedBytes;
            s.fixedBytes = static_cast<std::uint16_t>(s.fixedBytes + fixedSize(c.type));
            ci.length =
                static_cast<std::uint16_t>(c.type == ColumnType::Boolean ? 1 : fixedSize(c.type));
        } else {
            ci.varIndex = s.varCount++;
            const int chars = c.size > 0 ? c.size : 255;
            if (c.type == ColumnType::Text)
                ci.length =
                    static_cast<std::uint16_t>(version == Version::Jet4 ? chars * 2 : chars);
            else if (c.type == ColumnType::Binary)
                ci.length = static_cast<std::uint16_t>(chars);
        }
        if (version == Version::Jet4 && opt.textForm != TextForm::Plain &&
            (c.type == ColumnType::Text || c.type == ColumnType::Memo))
            ci.extFlags = 0x01;
        s.cols.push_back(std::move(ci));
    }
    tables.push_back(std::move(s));
    return static_cast<int>(tables.size() - 1);
}

// `at` is where the value starts in its row (for a memo header's pointer fix-up).
std::string Writer::Impl::encodeValue(TableState& t, const ColInfo& c, const Value& v, size_t at,
                                      std::vector<Fixup>& fx) {
    auto want = [&](auto* p) {
        if (!p) throw std::runtime_error("value of the wrong kind for this column");
        return *p;
    };
    auto integer = [&](std::int64_t lo, std::int64_t hi) {
        const std::int64_t n = want(std::get_if<std::int64_t>(&v));
        if (n < lo || n > hi) throw std::runtime_error("number out of the column's range");
        return n;
    };
    std::string out;
    switch (c.def.type) {
        case ColumnType::Boolean:
            return out;
        case ColumnType::Byte:
            add8(out, static_cast<std::uint32_t>(integer(0, 255)));
            return out;
        case ColumnType::Integer:
            add16(out, static_cast<std::uint32_t>(integer(-32768, 32767)));
            return out;
        case ColumnType::Long:
            add32(out, static_cast<std::uint32_t>(integer(INT32_MIN, INT32_MAX)));
            return out;
        case ColumnType::Currency:
            out.resize(8);
            put64(out, 0, static_cast<std::uint64_t>(want(std::get_if<Currency>(&v)).scaled));
            return out;
        case ColumnType::Double:
        case ColumnType::DateTime: {
            const double d = c.def.type == ColumnType::Double ? want(std::get_if<double>(&v))
                                                              : want(std::get_if<Date>(&v)).days;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            out.resize(8);
            put64(out, 0, bits);
            return out;
        }
        case ColumnType::Text:
            return text(want(std::get_if<std::string>(&v)), true);
        case ColumnType::Binary:
            return want(std::get_if<std::string>(&v));
        case ColumnType::Memo:
        case ColumnType::Ole:
            break;
    }
    const std::string& raw = want(std::get_if<std::string>(&v));
    const std::string data = c.def.type == ColumnType::Memo ? text(raw, raw.size() <= 1024) : raw;
    if (data.size() > 0x3fffffff) throw std::runtime_error("long value too long");
    out.assign(12, '\0');
    const auto len = static_cast<std::uint32_t>(data.size());
    if (data.size() <= static_cast<size_t>(opt.inlineMemoLimit)) {
        put32(out, 0, len | 0x80000000u);
        return out + data;
    }
    // One LVAL row when it fits a page, else a chain of rows each starting with the
    // pointer to the next.
    const size_t single = fmt.pageSize - fmt.dataHeader - 2;
    const size_t first = t.lvals.size();
    if (data.size() <= single) {
        put32(out, 0, len | 0x40000000u);
        t.lvals.push_back({data});
    } else {
        put32(out, 0, len);
        const size_t chunk = single - 4;
        for (size_t at = 0; at < data.size(); at += chunk) {
            LvalRow r{std::string(4, '\0') + data.substr(at, chunk)};
            if (at + chunk < data.size()) r.next = static_cast<std::int64_t>(t.lvals.size() + 1);
            t.lvals.push_back(std::move(r));
        }
    }
    // The pointer sits 4 bytes into the header.
    fx.push_back({static_cast<std::uint32_t>(at + 4), static_cast<std::uint32_t>(first)});
    return out;
}

void Writer::Impl::addRow(TableState& t, const std::vector<Cell>& cells, Slot slot) {
    const size_t n = t.cols.size();
    const std::string where =
        "table " + named(t.def.name) + ", row " + std::to_string(t.rows.size() + 1);
    if (cells.size() != n)
        throw std::runtime_error(where + ": " + std::to_string(cells.size()) + " values for " +
                                 std::to_string(n) + " columns");
    const size_t ccs = fmt.colCountSize;
    std::string fixed(t.fixedBytes, '\0');
    std::string var;  // collected in the row buffer directly after the fixed part
    std::string mask((n + 7) / 8, '\0');
    std::vector<std::uint32_t> varOffsets(t.varCount + 1u, 0);
    std::vector<Fixup> fx;
    const size_t varStart = ccs + t.fixedBytes;
    for (size_t i = 0; i < n; ++i) {
        const ColInfo& c = t.cols[i];
        const Cell& cell = cells[i];
        if (!c.fixed) varOffsets[c.varIndex] = static_cast<std::uint32_t>(varStart + var.size());
        try {
            if (c.def.type == ColumnType::Boolean) {
                if (cell && std::get_if<bool>(&*cell) == nullptr)
                    throw std::runtime_error("value of the wrong kind for this column");
                if (cell && std::get<bool>(*cell)) mask[i / 8] |= static_cast<char>(1 << (i % 8));
                continue;
            }
            if (!cell) continue;
            mask[i / 8] |= static_cast<char>(1 << (i % 8));
            if (c.def.type == ColumnType::Text) {
                const auto* str = std::get_if<std::string>(&*cell);
                if (!str) throw std::runtime_error("value of the wrong kind for this column");
                appendText(*str, true, var);
                continue;
            }
            const std::string b = encodeValue(t, c, *cell, varStart + var.size(), fx);
            if (c.fixed)
                fixed.replace(c.fixedOffset, b.size(), b);
            else
                var += b;
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(where + ", column " + named(c.def.name) + ": " + e.what());
        }
    }
    const size_t eod = varStart + var.size();
    varOffsets[t.varCount] = static_cast<std::uint32_t>(eod);

    std::string row;
    if (ccs == 1)
        add8(row, static_cast<std::uint32_t>(n));
    else
        add16(row, static_cast<std::uint32_t>(n));
    row += fixed;
    row += var;
    if (t.varCount > 0) {
        if (version == Version::Jet4) {
            for (size_t i = t.varCount + 1; i-- > 0;) add16(row, varOffsets[i]);
            add16(row, t.varCount);
        } else {
            // One-byte offsets; the jump table names, per 256-byte step the offsets cross,
            // the first entry (the end counting as entry varCount) at or past that step.
            // Its length follows from the whole row's length, which includes it.
            const size_t tail = t.varCount + 1u + 1u + mask.size();
            size_t jumps = 0;
            while ((eod + tail + jumps - 1) / 256 != jumps) ++jumps;
            const size_t real = eod / 256;
            if (real + 1 < jumps)
                throw std::runtime_error(where + ": the row's offset table is too long");
            for (size_t i = t.varCount + 1; i-- > 0;) add8(row, varOffsets[i] & 0xff);
            std::string jumpTable;
            for (size_t k = 0; k < jumps; ++k) {
                std::uint32_t entry = 0xff;
                if (k < real)
                    for (size_t i = 0; i <= t.varCount; ++i)
                        if (varOffsets[i] >= 256 * (k + 1)) {
                            entry = static_cast<std::uint32_t>(i);
                            break;
                        }
                jumpTable.insert(jumpTable.begin(), static_cast<char>(entry));
            }
            row += jumpTable;
            add8(row, t.varCount);
        }
    }
    row += mask;
    const size_t room = fmt.pageSize - fmt.dataHeader - 2;
    if (row.size() > room)
        throw std::runtime_error(where + ": the row takes " + std::to_string(row.size()) +
                                 " bytes, more than a page holds");
    RowRec r{static_cast<std::uint32_t>(t.rowBytes.size()), static_cast<std::uint32_t>(row.size()),
             slot, static_cast<std::uint32_t>(t.fixups.size()),
             static_cast<std::uint16_t>(fx.size())};
    t.fixups.insert(t.fixups.end(), fx.begin(), fx.end());
    t.rowBytes += row;
    t.rows.push_back(r);
    if (slot != Slot::Deleted) ++t.count;
}

// The table definition's bytes (without the 8-byte page header).
std::string Writer::Impl::definition(const TableState& t, std::uint32_t usedMap,
                                     std::uint32_t freeMap) const {
    std::string d;
    const bool j4 = version == Version::Jet4;
    const auto ncols = static_cast<std::uint32_t>(t.cols.size());
    add32(d, 0);  // length, filled in below
    if (j4) add32(d, kJet4Tag);
    add32(d, static_cast<std::uint32_t>(t.count));
    add32(d, 0);  // next autonumber
    if (j4) {
        add8(d, 0x01);
        d.append(3, '\0');
        add32(d, 0);
        d.append(8, '\0');
    }
    add8(d, t.system ? 0x53 : 0x4e);
    add16(d, ncols);
    add16(d, t.varCount);
    add16(d, ncols);
    add32(d, 0);  // logical indexes
    add32(d, 0);  // index entries
    add32(d, usedMap);
    add32(d, freeMap);
    for (std::uint32_t i = 0; i < ncols; ++i) {
        const ColInfo& c = t.cols[i];
        const bool isText = c.def.type == ColumnType::Text || c.def.type == ColumnType::Memo;
        add8(d, static_cast<std::uint8_t>(c.def.type));
        if (j4) add32(d, kJet4Tag);
        add16(d, i);
        add16(d, c.varIndex);
        add16(d, i);
        if (j4) {
            add16(d, isText ? sortOrder() : 0);
            add16(d, 0);
            add8(d, c.flags);
            add8(d, c.extFlags);
            add32(d, 0);
        } else {
            add16(d, 0);
            add16(d, sortOrder());
            add16(d, static_cast<std::uint32_t>(opt.codePage));
            add8(d, c.flags);
        }
        add16(d, c.fixedOffset);
        add16(d, c.length);
    }
    for (const ColInfo& c : t.cols) {
        std::string name;
        try {
            name = const_cast<Impl*>(this)->text(c.def.name, false);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("table " + named(t.def.name) + ", column name " +
                                     named(c.def.name) + ": " + e.what());
        }
        if (name.empty() || name.size() > (j4 ? 128u : 64u))
            throw std::runtime_error("table " + named(t.def.name) + ": column name " +
                                     named(c.def.name) + " is empty or too long");
        if (j4)
            add16(d, static_cast<std::uint32_t>(name.size()));
        else
            add8(d, static_cast<std::uint32_t>(name.size()));
        d += name;
    }
    put32(d, 0, static_cast<std::uint32_t>(d.size()));
    return d;
}

std::string Writer::Impl::bytes() const {
    Impl& self = const_cast<Impl&>(*this);
    const Format& f = fmt;
    const size_t P = f.pageSize;

    // The catalog; its rows name the tables' definition pages, so it is filled in once the
    // user tables have their pages. Its own definition is page 2 (readers start there).
    const Table catalogDef{"MSysObjects",
                           {{"Id", ColumnType::Long},
                            {"ParentId", ColumnType::Long},
                            {"Name", ColumnType::Text, 255},
                            {"Type", ColumnType::Integer},
                            {"DateCreate", ColumnType::DateTime},
                            {"DateUpdate", ColumnType::DateTime},
                            {"Owner", ColumnType::Binary, 255},
                            {"Flags", ColumnType::Long},
                            {"Database", ColumnType::Memo},
                            {"Connect", ColumnType::Memo},
                            {"ForeignName", ColumnType::Text, 255},
                            {"RmtInfoShort", ColumnType::Binary, 255},
                            {"RmtInfoLong", ColumnType::Ole},
                            {"Lv", ColumnType::Ole},
                            {"LvProp", ColumnType::Ole},
                            {"LvModule", ColumnType::Ole},
                            {"LvExtra", ColumnType::Ole}}};

    struct Layout {
        std::vector<std::uint32_t> tdefPages;
        std::uint32_t mapPage = 0;
        std::vector<std::uint32_t> dataPages;  // in order: normal pages, then overflow
        std::vector<size_t> perPage;           // rows (slots) on each of dataPages
        size_t normalPages = 0;
        std::vector<std::uint32_t> lvalPages;
        std::vector<size_t> perLvalPage;
        std::vector<std::uint32_t> usagePages;  // reference map pages
        std::string def;
    };

    std::uint32_t next = 3;
    auto plan = [&](const TableState& t, Layout& L, bool firstIsPage2) {
        L.def = definition(t, 0, 0);
        const size_t room = P - 8;
        const size_t defPages = (L.def.size() + room - 1) / room;
        for (size_t i = 0; i < defPages; ++i)
            L.tdefPages.push_back(i == 0 && firstIsPage2 ? 2 : next++);
        L.mapPage = next++;
        std::vector<size_t> normal, overflow;
        for (const RowRec& r : t.rows) {
            normal.push_back(r.slot == Slot::Relocated ? 4 : r.size);
            if (r.slot == Slot::Relocated) overflow.push_back(r.size);
        }
        const size_t maxRows = static_cast<size_t>(opt.maxRowsPerPage);
        L.perPage = pack(normal, f, maxRows);
        L.normalPages = L.perPage.size();
        for (size_t n : pack(overflow, f, maxRows)) L.perPage.push_back(n);
        for (size_t i = 0; i < L.perPage.size(); ++i) L.dataPages.push_back(next++);
        std::vector<size_t> lsizes;
        for (const LvalRow& r : t.lvals) lsizes.push_back(r.bytes.size());
        L.perLvalPage = pack(lsizes, f, maxRows);
        for (size_t i = 0; i < L.perLvalPage.size(); ++i) L.lvalPages.push_back(next++);
    };
    // Usage maps: inline when the table's pages fit one map row, else through map pages
    // (each covering (page size - 4) * 8 pages counted from page 0).
    const size_t inlineBits = (P - f.dataHeader - 4 - 6 - 5) * 8;
    auto planUsage = [&](Layout& L) {
        if (L.dataPages.empty()) return;
        const std::uint32_t lo = L.dataPages.front(), hi = L.dataPages.back();
        if (!opt.referenceUsageMaps && hi - lo < inlineBits) return;
        const size_t per = (P - 4) * 8;
        for (size_t i = 0; i <= hi / per; ++i) L.usagePages.push_back(next++);
    };

    std::vector<Layout> layouts(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        plan(tables[i], layouts[i], false);
        planUsage(layouts[i]);
    }

    TableState catalog;
    {
        Impl scratch(version, opt);
        scratch.addTable(catalogDef, true);
        catalog = std::move(scratch.tables.front());
        const double created = opt.created.days;
        auto addObject = [&](std::int64_t id, std::int64_t parent, const std::string& name,
                             std::int64_t type, std::int64_t flags) {
            std::vector<Cell> cells(catalogDef.columns.size());
            cells[0] = id;
            cells[1] = parent;
            cells[2] = name;
            cells[3] = type;
            cells[4] = Date{created};
            cells[5] = Date{created};
            cells[7] = flags;
            self.addRow(catalog, cells, Slot::Normal);
        };
        const std::int64_t kTables = 0x0F000001, kRoot = 0x0F000000;
        const std::int64_t kSystem = static_cast<std::int32_t>(0x80000000u);
        addObject(kTables, kRoot, "Tables", 3, kSystem);
        addObject(0x0F000002, kRoot, "Databases", 3, kSystem);
        addObject(0x0F000003, kRoot, "Relationships", 3, kSystem);
        addObject(2, kTables, "MSysObjects", 1, static_cast<std::int32_t>(0x80000002u));
        for (size_t i = 0; i < tables.size(); ++i)
            addObject(layouts[i].tdefPages.front(), kTables, tables[i].def.name, 1, 0);
    }
    Layout catLayout;
    plan(catalog, catLayout, true);
    planUsage(catLayout);

    const std::uint32_t total = next;
    std::string file(static_cast<size_t>(total) * P, '\0');
    auto page = [&](std::uint32_t n) { return static_cast<size_t>(n) * P; };

    // Header page.
    {
        const size_t h = 0;
        file[h + 1] = 0x01;
        std::memcpy(&file[h + 4], "Standard Jet DB", 15);
        file[h + 0x14] = version == Version::Jet3 ? 0x00 : 0x01;
        // What the engine leaves in the masked area of a new file.
        const unsigned char fill[] = {0x19, 1,    0x1c, 1,    0x1d, 1,    0x20,
                                      2,    0x24, 3,    0x28, 4,    0x2c, 5};
        for (size_t i = 0; i < sizeof fill; i += 2)
            file[h + fill[i]] = static_cast<char>(fill[i + 1]);
        std::string& b = file;
        if (version == Version::Jet3) {
            put16(b, 0x3a, sortOrder());
            put16(b, 0x3c, static_cast<std::uint32_t>(opt.codePage));
            put16(b, 0x56, 0x0d52);
        } else {
            put16(b, 0x3c, static_cast<std::uint32_t>(opt.codePage));
            // An empty password reads back as the mask made from the creation date.
            const auto mask =
                static_cast<std::uint32_t>(static_cast<std::int64_t>(opt.created.days));
            for (size_t at = 0x42; at < 0x42 + 40; at += 4) put32(b, at, mask);
            put16(b, 0x6a, 0x11a6);
            put32(b, 0x6e, sortOrder());
            std::uint64_t bits;
            std::memcpy(&bits, &opt.created.days, 8);
            put64(b, 0x72, bits);
            put32(b, 0x98, 0x0654);
            std::memcpy(&file[0x9c], "4.0", 3);
        }
        const unsigned char key[] = {0xc7, 0xda, 0x39, 0x6b};
        rc4(key, 4, &file[0x18], version == Version::Jet3 ? 126 : 128);
    }

    auto dataPageHeader = [&](std::uint32_t n, std::uint32_t owner, size_t rows) {
        const size_t at = page(n);
        file[at] = 0x01;
        file[at + 1] = 0x01;
        put32(file, at + 4, owner);
        put16(file, at + f.rowCountAt, static_cast<std::uint32_t>(rows));
    };
    // Puts rows on a data page from its end downwards; returns nothing, fills slots.
    struct Item {
        const char* data;
        size_t size;
        std::uint16_t flags;
    };
    auto fillPage = [&](std::uint32_t n, std::uint32_t owner, const std::vector<Item>& items,
                        std::vector<size_t>* positions) {
        dataPageHeader(n, owner, items.size());
        const size_t at = page(n);
        size_t pos = P;
        for (size_t i = 0; i < items.size(); ++i) {
            pos -= items[i].size;
            std::memcpy(&file[at + pos], items[i].data, items[i].size);
            put16(file, at + f.dataHeader + 2 * i,
                  static_cast<std::uint32_t>(pos | items[i].flags));
            if (positions) positions->push_back(at + pos);
        }
        put16(file, at + 2, static_cast<std::uint32_t>(pos - f.dataHeader - 2 * items.size()));
    };

    auto emit = [&](const TableState& t, const Layout& L) {
        const std::uint32_t owner = L.tdefPages.front();
        // LVAL rows first, so that rows can point at them.
        std::vector<Placement> lvalAt(t.lvals.size());
        {
            size_t k = 0;
            for (size_t p = 0; p < L.lvalPages.size(); ++p)
                for (size_t s = 0; s < L.perLvalPage[p]; ++s, ++k)
                    lvalAt[k] = {L.lvalPages[p], static_cast<std::uint16_t>(s)};
        }
        auto pointer = [&](const Placement& pl) { return (pl.page << 8) | pl.slot; };
        {
            size_t k = 0;
            for (size_t p = 0; p < L.lvalPages.size(); ++p) {
                std::vector<Item> items;
                std::vector<size_t> pos;
                const size_t first = k;
                for (size_t s = 0; s < L.perLvalPage[p]; ++s, ++k)
                    items.push_back({t.lvals[k].bytes.data(), t.lvals[k].bytes.size(), 0});
                fillPage(L.lvalPages[p], 0, items, &pos);
                std::memcpy(&file[page(L.lvalPages[p]) + 4], "LVAL", 4);
                for (size_t s = 0; s < pos.size(); ++s) {
                    const LvalRow& r = t.lvals[first + s];
                    if (r.next >= 0)
                        put32(file, pos[s], pointer(lvalAt[static_cast<size_t>(r.next)]));
                }
            }
        }
        // Data rows: normal pages, then the overflow pages of relocated rows.
        std::vector<size_t> relocated;  // row indexes, in order
        std::vector<Placement> overflowAt;
        for (size_t i = 0; i < t.rows.size(); ++i)
            if (t.rows[i].slot == Slot::Relocated) relocated.push_back(i);
        {
            size_t k = 0;
            for (size_t p = L.normalPages; p < L.perPage.size(); ++p)
                for (size_t s = 0; s < L.perPage[p]; ++s, ++k)
                    overflowAt.push_back({L.dataPages[p], static_cast<std::uint16_t>(s)});
        }
        auto patchRow = [&](const RowRec& r, size_t at) {
            for (size_t x = 0; x < r.fixupCount; ++x) {
                const Fixup& fx = t.fixups[r.firstFixup + x];
                put32(file, at + fx.at, pointer(lvalAt[fx.lval]));
            }
        };
        std::string pointers(4 * relocated.size(), '\0');
        size_t row = 0, rel = 0;
        for (size_t p = 0; p < L.normalPages; ++p) {
            std::vector<Item> items;
            std::vector<size_t> rowIdx, pos;
            for (size_t s = 0; s < L.perPage[p]; ++s, ++row) {
                const RowRec& r = t.rows[row];
                if (r.slot == Slot::Relocated) {
                    put32(pointers, 4 * rel, pointer(overflowAt[rel]));
                    items.push_back({pointers.data() + 4 * rel, 4, kSlotPointer});
                    ++rel;
                } else {
                    items.push_back({t.rowBytes.data() + r.offset, r.size,
                                     r.slot == Slot::Deleted ? kSlotDeleted : std::uint16_t{0}});
                }
                rowIdx.push_back(row);
            }
            fillPage(L.dataPages[p], owner, items, &pos);
            for (size_t s = 0; s < pos.size(); ++s)
                if (t.rows[rowIdx[s]].slot != Slot::Relocated) patchRow(t.rows[rowIdx[s]], pos[s]);
        }
        rel = 0;
        for (size_t p = L.normalPages; p < L.perPage.size(); ++p) {
            std::vector<Item> items;
            std::vector<size_t> pos;
            const size_t first = rel;
            for (size_t s = 0; s < L.perPage[p]; ++s, ++rel) {
                const RowRec& r = t.rows[relocated[rel]];
                items.push_back({t.rowBytes.data() + r.offset, r.size, kSlotOverflow});
            }
            fillPage(L.dataPages[p], owner, items, &pos);
            for (size_t s = 0; s < pos.size(); ++s) patchRow(t.rows[relocated[first + s]], pos[s]);
        }
        // Usage maps: row 0 the pages the table owns, row 1 those with free space (none
        // worth offering: the file is written once).
        std::string used, freeMap;
        if (L.usagePages.empty()) {
            const std::uint32_t lo = L.dataPages.empty() ? 0 : L.dataPages.front();
            const std::uint32_t hi = L.dataPages.empty() ? 0 : L.dataPages.back();
            used.assign(5 + (hi - lo) / 8 + 1, '\0');
            put32(used, 1, lo);
            for (std::uint32_t pg : L.dataPages)
                used[5 + (pg - lo) / 8] |= static_cast<char>(1 << ((pg - lo) % 8));
        } else {
            const size_t per = (P - 4) * 8;
            used.assign(1 + 4 * L.usagePages.size(), '\0');
            used[0] = 0x01;
            for (size_t i = 0; i < L.usagePages.size(); ++i) {
                const std::uint32_t mp = L.usagePages[i];
                put32(used, 1 + 4 * i, mp);
                file[page(mp)] = 0x05;
                file[page(mp) + 1] = 0x01;
            }
            for (std::uint32_t pg : L.dataPages) {
                const size_t mp = L.usagePages[pg / per], bit = pg % per;
                file[page(static_cast<std::uint32_t>(mp)) + 4 + bit / 8] |=
                    static_cast<char>(1 << (bit % 8));
            }
        }
        freeMap.assign(6, '\0');
        if (!L.dataPages.empty()) put32(freeMap, 1, L.dataPages.front());
        fillPage(L.mapPage, owner, {{used.data(), used.size(), 0}, {freeMap.data(), 6, 0}},
                 nullptr);
        // The definition, now that the maps have their place.
        const std::string def = definition(t, L.mapPage << 8, (L.mapPage << 8) | 1);
        const size_t room = P - 8;
        for (size_t i = 0; i < L.tdefPages.size(); ++i) {
            const size_t at = page(L.tdefPages[i]);
            file[at] = 0x02;
            file[at + 1] = 0x01;
            const size_t len = std::min(room, def.size() - i * room);
            if (version == Version::Jet3)
                std::memcpy(&file[at + 2], "VC", 2);
            else
                put16(file, at + 2, static_cast<std::uint32_t>(P - 8 - len));
            if (i + 1 < L.tdefPages.size()) put32(file, at + 4, L.tdefPages[i + 1]);
            std::memcpy(&file[at + 8], def.data() + i * room, len);
        }
    };

    for (size_t i = 0; i < tables.size(); ++i) emit(tables[i], layouts[i]);
    emit(catalog, catLayout);

    // Page 1: the file's own usage map, every page in use.
    {
        std::string all(5 + std::min<size_t>((total + 7) / 8, P - f.dataHeader - 4 - 6 - 5), '\0');
        for (std::uint32_t p = 0; p < total && 5 + p / 8 < all.size(); ++p)
            all[5 + p / 8] |= static_cast<char>(1 << (p % 8));
        std::string none(6, '\0');
        fillPage(1, 1, {{all.data(), all.size(), 0}, {none.data(), none.size(), 0}}, nullptr);
    }
    return file;
}

Writer::Writer(Version version, Options options)
    : impl_(std::make_unique<Impl>(version, options)) {}
Writer::~Writer() = default;

int Writer::addTable(const Table& table) {
    if (table.name.empty() || table.name.rfind("MSys", 0) == 0)
        throw std::runtime_error("table name " + named(table.name) + " is not allowed");
    return impl_->addTable(table, false);
}

void Writer::addRow(int table, const std::vector<Cell>& cells, Slot slot) {
    impl_->addRow(impl_->tables.at(static_cast<size_t>(table)), cells, slot);
}

std::int64_t Writer::rowCount(int table) const {
    return impl_->tables.at(static_cast<size_t>(table)).count;
}

std::string Writer::bytes() const {
    return impl_->bytes();
}

void Writer::write(const std::filesystem::path& file) const {
    const std::string b = bytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace jet
