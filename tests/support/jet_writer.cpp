// The Jet writer's tables and rows: column layout, value encoding and row assembly; the
// pages are laid out in jet_pages.cpp, text is converted in jet_text.cpp.
#include "jet_writer.h"

#include "jet_format.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace jet {

using namespace detail;

namespace {

// Text, memo, binary and OLE values live in the row's variable part; every other type has a fixed
// slot.
bool isFixed(ColumnType t) {
    return t != ColumnType::Text && t != ColumnType::Memo && t != ColumnType::Binary &&
           t != ColumnType::Ole;
}

// The default of 8 bytes covers currency, double and date/time.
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

// Jet 3's offset table for a row whose fixed part and variable data are in `row`: one
// byte per offset (the end of the data counting as the last entry), stored last first,
// then the jump table, which names for each 256-byte step the first entry at or past it.
// The jump table's length follows from the whole row's length, which includes it; an
// entry no offset needs is 0xFF. False when the table would be too long for the format.
bool appendJet3Offsets(std::string& row, const std::vector<std::uint32_t>& offsets,
                       size_t maskBytes) {
    // eod, the last offset, is where the variable data ends, counted from the row's start; tail is
    // the offset bytes, the variable-count byte and the NULL mask that follow the jump table.
    const size_t entries = offsets.size(), eod = offsets.back();
    const size_t tail = entries + 1 + maskBytes;
    size_t jumps = 0;
    while ((eod + tail + jumps - 1) / 256 != jumps) ++jumps;
    const size_t real = eod / 256;
    // real is the number of 256-byte steps the data itself crosses; at most one further entry,
    // forced only by the trailing bytes, is accepted.
    if (real + 1 < jumps) return false;
    // Only the low byte of each offset is stored.
    for (size_t i = entries; i-- > 0;) add8(row, offsets[i] & 0xff);
    for (size_t k = jumps; k-- > 0;) {
        std::uint32_t entry = 0xff;
        // For step k the entry is the first offset at or past 256 * (k + 1); with offsets {4, 150,
        // 300} and k = 0 that is index 2.
        for (size_t i = 0; k < real && i < entries; ++i)
            if (offsets[i] >= 256 * (k + 1)) {
                entry = static_cast<std::uint32_t>(i);
                break;
            }
        add8(row, entry);
    }
    return true;
}

}  // namespace

Date dateOf(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // Counts whole days from 1899-12-30 and adds the time as a fraction of a day: 1900-01-01 06:00
    // gives 2 + 0.25 = 2.25.
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                             std::chrono::day{day}};
    // ok() rejects month 0 or 13 and days past the month's end.
    if (!ymd.ok()) throw std::runtime_error("not a calendar date");
    const sys_days epoch = std::chrono::year{1899} / December / 30;
    const double days = static_cast<double>((sys_days{ymd} - epoch).count());
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction is subtracted, so 1899-12-29 12:00 gives -1 - 0.5 = -1.5.
    return {days >= 0 ? days + time : days - time};
}

// Holds the writer's state: version, format constants, options, and the user tables in the order
// added, where the index is the id that addTable returns. For Jet 3 only, it also holds the CP932
// converter.
struct Writer::Impl {
    Version version;
    Format fmt;
    Options opt;
    std::vector<TableState> tables;
    std::unique_ptr<Cp932> cp932;

    // Options are checked once, so a bad option throws from the Writer constructor before any
    // table exists.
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
        // Jet 3 stores single-byte text: ASCII unchanged, anything else through CP932, which
        // throws for characters CP932 lacks.
        if (version == Version::Jet3) {
            out += isAscii(s) ? s : cp932->convert(s);
            return;
        }
        // Names pass mayCompress false; empty values and TextForm::Plain are never compressed.
        const bool compress = mayCompress && opt.textForm != TextForm::Plain && !s.empty();
        const bool force = opt.textForm == TextForm::ForceCompressed;
        // A NUL has a zero low byte, which the compressed form cannot carry, so such text takes
        // the general path.
        if (isAscii(s) && s.find('\0') == std::string::npos) {
            // For ASCII the compressed form is FF FE plus the bytes, 2 + n bytes against 2n for
            // the plain form. "abc" takes 5 bytes instead of 6, while "ab" takes 4 either way and
            // stays plain unless compression is forced.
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
        // Compression is used only when compressedForm succeeds and the result is strictly shorter
        // than the UTF-16 bytes, or when forced.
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
    // These scratch buffers are reused by each appendText call; their contents mean nothing
    // between calls.
    std::u16string units_;
    std::string packed_;

    int addTable(const Table& t, bool system);
    void addRow(TableState& t, const std::vector<Cell>& cells, Slot slot);
    std::string encodeValue(TableState& t, const ColInfo& c, const Value& v, size_t at,
                            std::vector<Fixup>& fx);
    TableState catalog(const std::vector<std::uint32_t>& definitionPages);
    std::string bytes();
};

int Writer::Impl::addTable(const Table& t, bool system) {
    if (t.columns.empty()) throw std::runtime_error("table " + named(t.name) + " has no columns");
    if (t.columns.size() > 255)
        throw std::runtime_error("table " + named(t.name) + " has too many columns");
    for (const TableState& other : tables) {
        // Compares names case-insensitively for ASCII letters only; bytes from 0x80 up, as in
        // UTF-8 text, must match exactly.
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
        // 0x01 is set on fixed columns, 0x02 on every column, and 0x10 on columns of a system
        // table.
        ci.flags = static_cast<std::uint8_t>((ci.fixed ? 0x01 : 0x00) | 0x02 | (system ? 0x10 : 0));
        if (ci.fixed) {
            // Fixed columns are packed in declaration order, and a Boolean adds no bytes but
            // records length 1. Example: Long, Byte and Integer sit at offsets 0, 4 and 5, and
            // fixedBytes ends at 7.
            ci.fixedOffset = s.fixedBytes;
            s.fixedBytes = static_cast<std::uint16_t>(s.fixedBytes + fixedSize(c.type));
            ci.length =
                static_cast<std::uint16_t>(c.type == ColumnType::Boolean ? 1 : fixedSize(c.type));
        } else {
            // Variable columns are numbered in declaration order, which fixes their place in each
            // row's offset table.
            ci.varIndex = s.varCount++;
            const int chars = c.size > 0 ? c.size : 255;
            if (c.type == ColumnType::Text)
                ci.length =
                    static_cast<std::uint16_t>(version == Version::Jet4 ? chars * 2 : chars);
            else if (c.type == ColumnType::Binary)
                ci.length = static_cast<std::uint16_t>(chars);
        }
        // Text and memo columns get this extended flag whenever the options allow compression at
        // all.
        if (version == Version::Jet4 && opt.textForm != TextForm::Plain &&
            (c.type == ColumnType::Text || c.type == ColumnType::Memo))
            ci.extFlags = 0x01;
        try {
            ci.storedName = text(c.name, false);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("table " + named(t.name) + ", column name " + named(c.name) +
                                     ": " + e.what());
        }
        // The limit is in stored bytes: 128 bytes is 64 UTF-16 units in Jet 4, and the limit is 64
        // bytes in Jet 3.
        if (ci.storedName.empty() || ci.storedName.size() > (version == Version::Jet4 ? 128u : 64u))
            throw std::runtime_error("table " + named(t.name) + ": column name " + named(c.name) +
                                     " is empty or too long");
        s.cols.push_back(std::move(ci));
    }
    tables.push_back(std::move(s));
    // catalog removes its own table again after adding it, so these ids stay valid.
    return static_cast<int>(tables.size() - 1);
}

// `at` is where the value starts in its row (for a memo header's pointer fix-up).
std::string Writer::Impl::encodeValue(TableState& t, const ColInfo& c, const Value& v, size_t at,
                                      std::vector<Fixup>& fx) {
    // want throws unless the cell holds the alternative the column type needs; integer also checks
    // the column's range, so 256 into a Byte throws.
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
            // A Boolean's value is its bit in the NULL mask, which addRow sets.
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
            // The double's raw bits are stored; a date contributes its day count from dateOf.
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
    // Memo text may be compressed only up to 1024 raw bytes; OLE data is copied unchanged.
    const std::string data = c.def.type == ColumnType::Memo ? text(raw, raw.size() <= 1024) : raw;
    // The top two bits of the length word are flags, so the length must fit in the low 30 bits.
    if (data.size() > 0x3fffffff) throw std::runtime_error("long value too long");
    out.assign(12, '\0');
    const auto len = static_cast<std::uint32_t>(data.size());
    // Up to inlineMemoLimit bytes, the data follows its 12-byte header inside the row, marked by
    // the top bit.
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
        // Each chained row gives its first 4 bytes to the next pointer. Example: if single were
        // 4000, a 10000-byte value would split into 3996, 3996 and 2008 bytes over three rows, and
        // the first two would name the next index.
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
    // Row numbers in messages are 1-based and include deleted rows.
    const std::string where =
        "table " + named(t.def.name) + ", row " + std::to_string(t.rows.size() + 1);
    if (cells.size() != n)
        throw std::runtime_error(where + ": " + std::to_string(cells.size()) + " values for " +
                                 std::to_string(n) + " columns");
    const size_t ccs = fmt.colCountSize;
    std::string fixed(t.fixedBytes, '\0');
    std::string var;  // collected in the row buffer directly after the fixed part
    // One bit per column, rounded up to whole bytes, so 9 columns take 2 bytes.
    std::string mask((n + 7) / 8, '\0');
    std::vector<std::uint32_t> varOffsets(t.varCount + 1u, 0);
    std::vector<Fixup> fx;
    // Offsets count from the row's start, so they include the column-count field and the fixed
    // part.
    const size_t varStart = ccs + t.fixedBytes;
    for (size_t i = 0; i < n; ++i) {
        const ColInfo& c = t.cols[i];
        const Cell& cell = cells[i];
        // Every variable column gets a start offset even when NULL; a NULL value then spans zero
        // bytes up to the next offset.
        if (!c.fixed) varOffsets[c.varIndex] = static_cast<std::uint32_t>(varStart + var.size());
        try {
            if (c.def.type == ColumnType::Boolean) {
                if (cell && std::get_if<bool>(&*cell) == nullptr)
                    throw std::runtime_error("value of the wrong kind for this column");
                // For a Boolean the bit is the value: true sets it, while false and NULL both
                // leave it clear.
                if (cell && std::get<bool>(*cell)) mask[i / 8] |= static_cast<char>(1 << (i % 8));
                continue;
            }
            if (!cell) continue;
            // For every other column, a set bit means not NULL.
            mask[i / 8] |= static_cast<char>(1 << (i % 8));
            if (c.def.type == ColumnType::Text) {
                const auto* str = std::get_if<std::string>(&*cell);
                if (!str) throw std::runtime_error("value of the wrong kind for this column");
                appendText(*str, true, var);
                continue;
            }
            // Passing the value's start lets a memo or OLE header record where its LVAL pointer
            // sits.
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
            // Jet 4 writes 16-bit offsets with the end of the data first, then the variable count.
            for (size_t i = t.varCount + 1; i-- > 0;) add16(row, varOffsets[i]);
            add16(row, t.varCount);
        } else {
            if (!appendJet3Offsets(row, varOffsets, mask.size()))
                throw std::runtime_error(where + ": the row's offset table is too long");
            add8(row, t.varCount);
        }
    }
    row += mask;
    const size_t room = fmt.pageSize - fmt.dataHeader - 2;
    // A row must fit the same per-page room that encodeValue allows an LVAL row; ordinary rows are
    // never split.
    if (row.size() > room)
        throw std::runtime_error(where + ": the row takes " + std::to_string(row.size()) +
                                 " bytes, more than a page holds");
    RowRec r{static_cast<std::uint32_t>(t.rowBytes.size()), static_cast<std::uint32_t>(row.size()),
             slot, static_cast<std::uint32_t>(t.fixups.size()),
             static_cast<std::uint16_t>(fx.size())};
    t.fixups.insert(t.fixups.end(), fx.begin(), fx.end());
    t.rowBytes += row;
    t.rows.push_back(r);
    // Deleted rows are stored but are not counted by rowCount.
    if (slot != Slot::Deleted) ++t.count;
}

// The catalog: the engine's MSysObjects columns, its three containers, itself and one row
// per user table, pointing at the table's definition page.
TableState Writer::Impl::catalog(const std::vector<std::uint32_t>& definitionPages) {
    const Table def{"MSysObjects",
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
    // The catalog goes through addTable for layout and checks, then is removed from tables so it
    // gets no user id and no row of its own below.
    addTable(def, true);
    TableState cat = std::move(tables.back());
    tables.pop_back();
    auto object = [&](std::int64_t id, std::int64_t parent, const std::string& name,
                      std::int64_t type, std::uint32_t flags) {
        std::vector<Cell> cells(def.columns.size());
        cells[0] = id;
        cells[1] = parent;
        cells[2] = name;
        cells[3] = type;
        cells[4] = opt.created;
        cells[5] = opt.created;
        // Flags are reinterpreted as signed 32-bit, so 0x80000000 becomes INT32_MIN and passes the
        // Long range check; the cells not set here stay NULL.
        cells[7] = std::int64_t{static_cast<std::int32_t>(flags)};
        addRow(cat, cells, Slot::Normal);
    };
    const std::int64_t root = 0x0F000000, tablesId = 0x0F000001;
    object(tablesId, root, "Tables", 3, 0x80000000u);
    object(0x0F000002, root, "Databases", 3, 0x80000000u);
    object(0x0F000003, root, "Relationships", 3, 0x80000000u);
    object(2, tablesId, "MSysObjects", 1, 0x80000002u);
    for (size_t i = 0; i < tables.size(); ++i)
        object(definitionPages.at(i), tablesId, tables[i].def.name, 1, 0);
    return cat;
}

std::string Writer::Impl::bytes() {
    const FileSettings settings{fmt, opt, sortOrder()};
    // The catalog is made only inside buildFile from the page numbers it supplies. Since catalog
    // leaves tables as it found them, bytes can run more than once.
    return buildFile(settings, tables,
                     [this](const std::vector<std::uint32_t>& pages) { return catalog(pages); });
}

Writer::Writer(Version version, Options options)
    : impl_(std::make_unique<Impl>(version, options)) {}
Writer::~Writer() = default;

int Writer::addTable(const Table& table) {
    // The MSys prefix test is case-sensitive, so a name that equals MSysObjects except for case
    // passes here. It then throws from the duplicate check only when bytes builds the catalog.
    if (table.name.empty() || table.name.rfind("MSys", 0) == 0)
        throw std::runtime_error("table name " + named(table.name) + " is not allowed");
    return impl_->addTable(table, false);
}

void Writer::addRow(int table, const std::vector<Cell>& cells, Slot slot) {
    // at throws for an id that addTable did not return.
    impl_->addRow(impl_->tables.at(static_cast<size_t>(table)), cells, slot);
}

std::int64_t Writer::rowCount(int table) const {
    return impl_->tables.at(static_cast<size_t>(table)).count;
}

std::string Writer::bytes() const {
    return impl_->bytes();
}

void Writer::write(const std::filesystem::path& file) const {
    // The whole file is built before the output is opened, so an encoding error leaves any
    // existing file untouched.
    const std::string b = bytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    out.close();
    // Checking after close also catches a failure while flushing.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace jet
