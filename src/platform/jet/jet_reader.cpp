// The reader proper: libmdb opens the file, reads its catalog and table definitions and
// fetches (and, for encoded files, decodes) pages; the walk over a table's rows, the long
// values and every value's decoding are ours, so that nothing is skipped or cut silently.

#include <glib.h>  // mdbtools.h includes it inside extern "C"
#include <iconv.h>
#include <mdbtools.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/jet/jet_internal.h"

namespace jetfile {
namespace {

// A row-offset entry keeps its row's start in the low 13 bits and its state in the top two. Both
// set means deleted, 0x4000 alone a pointer to a moved row, and 0x8000 alone the moved row itself.
constexpr unsigned kOffsetMask = 0x1FFF;
constexpr unsigned kDeleted = 0xC000;
constexpr unsigned kPointer = 0x4000;
constexpr unsigned kRelocated = 0x8000;

// Little-endian reads of page and field bytes, built byte by byte so alignment does not matter.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Any code not listed becomes Other; decode then copies such a column's bytes raw.
ColumnType typeOf(int code) {
    switch (code) {
        case MDB_BOOL:
            return ColumnType::Bool;
        case MDB_BYTE:
            return ColumnType::Byte;
        case MDB_INT:
            return ColumnType::Integer;
        case MDB_LONGINT:
            return ColumnType::Long;
        case MDB_MONEY:
            return ColumnType::Money;
        case MDB_FLOAT:
            return ColumnType::Single;
        case MDB_DOUBLE:
            return ColumnType::Double;
        case MDB_DATETIME:
            return ColumnType::Date;
        case MDB_BINARY:
            return ColumnType::Binary;
        case MDB_TEXT:
            return ColumnType::Text;
        case MDB_OLE:
            return ColumnType::Ole;
        case MDB_MEMO:
            return ColumnType::Memo;
        case MDB_REPID:
            return ColumnType::Guid;
        case MDB_NUMERIC:
            return ColumnType::Decimal;
        default:
            return ColumnType::Other;
    }
}

// Builds the iconv name from the header's code page: 1252 gives "CP1252", and 0 is also taken as
// CP1252.
std::string charsetOf(int codePage) {
    if (codePage == 0) return "CP1252";   // Jet 3 files that name none are Western
    if (codePage == 932) return "CP932";  // never strict Shift_JIS: it loses ㈱ ① Ⅲ 髙 and \ ~
    return "CP" + std::to_string(codePage);
}

// 16 bytes as four little-endian 32-bit words, the most significant word first.
std::string decimalText(const unsigned char* p, int scale) {
    // The 128-bit magnitude is built from the four words after p[0], the first shifted highest;
    // p[0] holds the sign in its top bit.
    unsigned __int128 v = 0;
    for (int w = 0; w < 4; ++w) v = (v << 32) | le32(p + 1 + 4 * w);
    std::string digits;
    // A do-while loop, so a zero magnitude still yields the digit "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    // With scale 2, the value 5 gives "5", which is padded to "005" and becomes "0.05"; the value
    // 12345 becomes "123.45".
    if (scale > 0) {
        if (static_cast<int>(digits.size()) <= scale)
            digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    }
    // A minus sign is added only when some digit is nonzero, so a negative zero prints as "0" or
    // "0.00".
    if ((p[0] & 0x80) != 0 && digits.find_first_not_of("0.") != std::string::npos)
        digits.insert(0, "-");
    return digits;
}

std::string guidText(const unsigned char* p) {
    char buf[40];
    // The first three groups are read little-endian and the last eight bytes in stored order, as
    // upper-case hex in braces.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", le32(p),
                  le16(p + 4), le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return buf;
}

}  // namespace

// A single- or double-byte code page as tables, filled once through iconv itself so that
// every character decodes exactly as iconv decodes it, without a call per value: Jet 3 text
// is most of a file's values. Built lazily for each lead byte met.
class CodePageTable {
  public:
    // Converts each byte alone once. A byte that iconv rejects as incomplete (EINVAL) is marked as
    // the lead byte of a two-byte pair; a byte that is neither a character nor a lead byte fails
    // decoding.
    explicit CodePageTable(iconv_t cv) : cv_(cv) {
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned char in[1] = {static_cast<unsigned char>(b)};
            single_[b] = convert(in, 1);
            lead_[b] = single_[b].len == 0 && incomplete_;
            // ascii_ stays true only if every byte below 0x80 converts to that same single byte;
            // only then does decode copy text through unchanged.
            if (b < 0x80)
                ascii_ =
                    ascii_ && single_[b].len == 1 && single_[b].bytes[0] == static_cast<char>(b);
        }
    }

    // Appends the UTF-8 of `n` bytes at `p` to `out`; false when they are not text of the
    // code page (as iconv would fail on them).
    bool decode(const unsigned char* p, size_t n, std::string& out) {
        // The fast path applies only when the whole value is below 0x80; otherwise the scan is
        // dropped and the value is converted from the start.
        if (ascii_) {
            // Most values (dates, codes, file names) are plain ASCII: nothing to convert.
            size_t i = 0;
            while (i < n && p[i] < 0x80) ++i;
            if (i == n) {
                out.assign(reinterpret_cast<const char*>(p), n);
                return true;
            }
        }
        // One byte gives at most four UTF-8 bytes and a pair at most four for two, so out never
        // grows inside the loop; it is cut to size at the end.
        out.resize(n * 4);  // four UTF-8 bytes per byte at most
        char* o = out.data();
        for (size_t i = 0; i < n;) {
            const unsigned char b = p[i];
            const Char* c = &single_[b];
            if (c->len == 0) {
                // A lead byte at the very end of the value, or a pair the code page does not
                // define, fails the whole value.
                if (!lead_[b] || i + 1 >= n) return false;
                c = &pairsOf(b)[p[i + 1]];
                if (c->len == 0) return false;
                ++i;
            }
            ++i;
            std::memcpy(o, c->bytes, c->len);
            o += c->len;
        }
        out.resize(static_cast<size_t>(o - out.data()));
        return true;
    }

  private:
    struct Char {
        unsigned char len = 0;  // 0: not a character
        char bytes[4] = {};
    };

    Char convert(const unsigned char* bytes, size_t n) {
        Char c;
        // Resets the converter's shift state so a previous conversion cannot affect this one.
        iconv(cv_, nullptr, nullptr, nullptr, nullptr);
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
        size_t inLeft = n;
        char out[8];
        char* o = out;
        size_t outLeft = sizeof out;
        incomplete_ = false;
        if (iconv(cv_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
            // EINVAL means the input ended inside a character, which the constructor takes to mark
            // a lead byte.
            incomplete_ = errno == EINVAL;
            return c;
        }
        // Flushes any final shift sequence into the output before the length is taken.
        if (iconv(cv_, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return c;
        const auto len = static_cast<size_t>(o - out);
        // A conversion that yields nothing or more than four bytes is stored as not a character.
        if (len == 0 || len > sizeof c.bytes) return c;
        c.len = static_cast<unsigned char>(len);
        std::memcpy(c.bytes, out, len);
        return c;
    }

    // The 256 pairs of a lead byte are converted on first use and kept; a lead byte that never
    // occurs costs nothing.
    const std::vector<Char>& pairsOf(unsigned char leadByte) {
        std::vector<Char>& pairs = pairs_[leadByte];
        if (pairs.empty()) {
            pairs.resize(256);
            for (unsigned t = 0; t < 256; ++t) {
                const unsigned char in[2] = {leadByte, static_cast<unsigned char>(t)};
                pairs[t] = convert(in, 2);
            }
        }
        return pairs;
    }

    // Not owned: the converter is closed by whoever opened it, Impl or the decodeCodePageText
    // cache.
    iconv_t cv_;
    bool incomplete_ = false;
    bool ascii_ = true;  // bytes below 0x80 are ASCII
    Char single_[256];
    bool lead_[256] = {};
    // One table per lead byte, empty until pairsOf fills it.
    std::vector<Char> pairs_[256];
};

// Holds every libmdb and iconv resource of one open Database. The destructor frees them in order:
// cached table definitions first, then the handle, then the converter.
struct Database::Impl {
    MdbHandle* mdb = nullptr;
    iconv_t cv = reinterpret_cast<iconv_t>(-1);
    std::unique_ptr<CodePageTable> codePage;  // Jet 3 text
    std::string file;
    Header header;
    std::map<std::string, MdbTableDef*> defs;
    // page holds a copy of the data page being walked, because following a moved row overwrites
    // libmdb's page buffer. fields and scratch are reused from row to row.
    std::vector<unsigned char> page;  // the data page being walked
    std::vector<MdbField> fields;
    std::string scratch;

    ~Impl() {
        for (auto& [name, def] : defs) mdb_free_tabledef(def);
        if (mdb != nullptr) mdb_close(mdb);
        if (cv != reinterpret_cast<iconv_t>(-1)) iconv_close(cv);
    }

    [[noreturn]] void damaged(const std::string& what) const {
        throw Error(Error::Kind::Damaged, file + ": damaged: " + what);
    }

    int rowCountOffset() const { return mdb->fmt->row_count_offset; }
    int pageSize() const { return static_cast<int>(mdb->fmt->pg_size); }

    // Reads page `pg` into libmdb's main page buffer (alt = its second buffer).
    const unsigned char* readPage(std::uint64_t pg, bool alt) {
        // Page 0 and any page at or past the file's page count are refused before libmdb reads
        // them.
        if (pg == 0 || pg >= header.pages)
            damaged("a page pointer (" + std::to_string(pg) + ") lies outside the file");
        const ssize_t got = alt ? mdb_read_alt_pg(mdb, static_cast<unsigned long>(pg))
                                : mdb_read_pg(mdb, static_cast<unsigned long>(pg));
        if (got != mdb->fmt->pg_size) damaged("page " + std::to_string(pg) + " cannot be read");
        // The returned pointer is valid only until the next read into the same buffer.
        return alt ? mdb->alt_pg_buf : mdb->pg_buf;
    }

    struct Slot {
        unsigned flags = 0;
        int start = 0;
        int end = 0;
    };

    // Slot `row` of a data page, its bounds checked against the page and the offset table.
    Slot slot(const unsigned char* pg, std::uint64_t pgno, int row) const {
        // The offset table is a 16-bit row count at rowCountOffset, followed by one 16-bit entry
        // per row.
        const int rco = rowCountOffset();
        const int count = le16(pg + rco);
        const int tableEnd = rco + 2 + 2 * count;
        if (row >= count || tableEnd > pageSize())
            damaged("page " + std::to_string(pgno) + ": its row-offset table is broken");
        const unsigned raw = le16(pg + rco + 2 + 2 * row);
        Slot s;
        s.flags = raw & 0xC000;
        s.start = static_cast<int>(raw & kOffsetMask);
        // Rows are bounded by their neighbours: row 0 ends at the page end, and row r ends where
        // entry r-1 starts. With entries 0x0F00 and 0x0E80, row 1 spans [0x0E80, 0x0F00).
        s.end = row == 0 ? pageSize() : static_cast<int>(le16(pg + rco + 2 * row) & kOffsetMask);
        // A deleted row's bounds are not checked, since its bytes are never read; any other row
        // must lie after the offset table and inside the page.
        if (s.flags != kDeleted && (s.start < tableEnd || s.start >= s.end || s.end > pageSize()))
            damaged("page " + std::to_string(pgno) + ": its row-offset table is broken (row " +
                    std::to_string(row) + ")");
        return s;
    }

    // The bytes of one row of a long-value page (memo and OLE data).
    std::pair<const unsigned char*, int> longValueRow(std::uint32_t pgRow) {
        // A long-value pointer holds the page in its upper 24 bits and the row in the low 8, so
        // 0x00012305 is row 5 of page 0x123.
        const std::uint64_t pg = pgRow >> 8;
        // The second buffer is used so that the data page in the main buffer, from which the
        // current row's fields were cracked, stays intact.
        const unsigned char* p = readPage(pg, true);
        if (p[0] != 0x01)
            damaged("a long value points to page " + std::to_string(pg) + ", which holds no data");
        const Slot s = slot(p, pg, static_cast<int>(pgRow & 0xFF));
        if (s.flags == kDeleted) damaged("a long value points to a deleted row");
        return {p + s.start, s.end - s.start};
    }

    // A memo or OLE value whole: inline, on one long-value page, or on a chain of them.
    bool longValue(const unsigned char* f, int siz, std::string& out, std::string& why) {
        // The first 4 bytes hold two flag bits and a 30-bit length, and the next 4 a page-and-row
        // pointer; an inline value's bytes start at offset 12.
        if (siz < 12) return why = "its long-value header is cut short", false;
        const std::uint32_t raw = le32(f);
        const std::uint32_t len = raw & 0x3FFFFFFF;
        out.clear();
        if ((raw & 0xC0000000) == 0x80000000) {
            if (static_cast<std::uint64_t>(siz) < 12 + static_cast<std::uint64_t>(len))
                return why = "its inline value is longer than the row", false;
            out.assign(reinterpret_cast<const char*>(f + 12), len);
            return true;
        }
        // A length larger than the whole file is refused before any page is followed.
        if (len > header.pages * static_cast<std::uint64_t>(pageSize()))
            return why = "its length is larger than the file", false;
        if ((raw & 0xC0000000) == 0x40000000) {
            const auto [p, n] = longValueRow(le32(f + 4));
            if (static_cast<std::uint32_t>(n) < len)
                return why = "its value is longer than its page row", false;
            out.assign(reinterpret_cast<const char*>(p), len);
            return true;
        }
        if ((raw & 0xC0000000) != 0) return why = "its long-value header is unknown", false;
        std::uint32_t next = le32(f + 4);
        // Each chain row begins with the 4-byte pointer to the next row, followed by data, and
        // only the bytes still missing are taken. With len 5000 and a first row of 4000 bytes,
        // that row gives 3996 and the next gives 1004.
        for (std::uint64_t hops = 0; out.size() < len; ++hops) {
            // A zero pointer before the value is complete, or more hops than the file has pages,
            // ends the walk, so a looping chain cannot run forever.
            if (next == 0 || hops > header.pages)
                return why = "its chain of long-value pages ends early", false;
            const auto [p, n] = longValueRow(next);
            if (n < 4) return why = "a long-value row is cut short", false;
            next = le32(p);
            const size_t take = std::min<size_t>(static_cast<size_t>(n - 4), len - out.size());
            out.append(reinterpret_cast<const char*>(p + 4), take);
        }
        return true;
    }

    // Jet 4 text goes to decodeJet4Text; Jet 3 text uses the code-page table built at open.
    bool text(const unsigned char* p, size_t n, std::string& out) {
        if (header.version == 4) return decodeJet4Text(p, n, out);
        return codePage->decode(p, n, out);
    }

    // One field into `v`; false (with `why`) when its bytes are not a value of its type.
    bool decode(const MdbColumn* col, const MdbField& f, Value& v, std::string& why) {
        v.text.clear();
        if (col->col_type == MDB_BOOL) {
            // A yes/no value lives in the null mask: a set bit is yes.
            v.kind = Value::Kind::Int;
            v.i = f.is_null ? 0 : 1;
            return true;
        }
        // Every other null becomes Null before any width is checked.
        if (f.is_null) {
            v.kind = Value::Kind::Null;
            return true;
        }
        const auto* p = static_cast<const unsigned char*>(f.value);
        const int n = f.siz;
        // A fixed-width type must store exactly its width, and a null pointer is refused as well.
        auto fixed = [&](int want) {
            if (n == want && p != nullptr) return true;
            why =
                "its stored width is " + std::to_string(n) + " bytes, not " + std::to_string(want);
            return false;
        };
        switch (col->col_type) {
            case MDB_BYTE:
                if (!fixed(1)) return false;
                v.kind = Value::Kind::Int, v.i = p[0];
                return true;
            case MDB_INT:
                if (!fixed(2)) return false;
                v.kind = Value::Kind::Int, v.i = static_cast<std::int16_t>(le16(p));
                return true;
            case MDB_LONGINT:
                if (!fixed(4)) return false;
                v.kind = Value::Kind::Int, v.i = static_cast<std::int32_t>(le32(p));
                return true;
            case MDB_MONEY: {
                if (!fixed(8)) return false;
                std::int64_t units = 0;
                std::memcpy(&units, p, 8);
                v.kind = Value::Kind::Money, v.i = units, v.text = moneyText(units);
                return true;
            }
            case MDB_FLOAT: {
                if (!fixed(4)) return false;
                float x = 0;
                std::memcpy(&x, p, 4);
                // The single-precision value is widened to double.
                v.kind = Value::Kind::Real, v.d = x;
                return true;
            }
            case MDB_DOUBLE:
                if (!fixed(8)) return false;
                v.kind = Value::Kind::Real;
                std::memcpy(&v.d, p, 8);
                return true;
            case MDB_DATETIME:
                if (!fixed(8)) return false;
                v.kind = Value::Kind::Date;
                std::memcpy(&v.d, p, 8);
                if (dateText(v.d, v.text)) return true;
                why = "its date lies outside the years 1 to 9999";
                return false;
            case MDB_NUMERIC:
                if (!fixed(17)) return false;
                // The 17 bytes are one sign byte followed by the 16 bytes of the magnitude;
                // col_scale places the decimal point.
                v.kind = Value::Kind::Decimal, v.text = decimalText(p, col->col_scale);
                return true;
            case MDB_REPID:
                if (!fixed(16)) return false;
                v.kind = Value::Kind::Text, v.text = guidText(p);
                return true;
            case MDB_TEXT:
                v.kind = Value::Kind::Text;
                // An empty text value stays empty without touching the converter.
                if (n == 0) return true;
                if (text(p, static_cast<size_t>(n), v.text)) return true;
                why = "its text is not valid " +
                      (header.version == 4 ? std::string("UTF-16") : charsetOf(header.codePage));
                return false;
            case MDB_MEMO:
                v.kind = Value::Kind::Text;
                // The raw memo bytes are gathered in scratch first, then decoded into v.text.
                if (!longValue(p, n, scratch, why)) return false;
                if (scratch.empty() || text(reinterpret_cast<const unsigned char*>(scratch.data()),
                                            scratch.size(), v.text))
                    return true;
                why = "its text is not valid " +
                      (header.version == 4 ? std::string("UTF-16") : charsetOf(header.codePage));
                return false;
            case MDB_OLE:
                v.kind = Value::Kind::Bytes;
                // OLE values are kept as raw bytes.
                return longValue(p, n, v.text, why);
            default:
                v.kind = Value::Kind::Bytes;
                // Types not handled above keep their stored bytes as they are.
                if (n > 0) v.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
                return true;
        }
    }

    // Cracks the row at [start, end) of libmdb's main page buffer and decodes every column.
    void readRow(MdbTableDef* t, std::uint64_t pgno, const Slot& s, std::uint64_t rowNo,
                 std::vector<Value>& values) {
        // fields is reset to one empty entry per column so nothing from the previous row survives.
        fields.assign(t->num_cols, MdbField{});
        // mdb_crack_row splits the row at [start, end) of libmdb's main page buffer, so that
        // buffer must hold this row's page.
        const int cols =
            mdb_crack_row(t, s.start, static_cast<size_t>(s.end - s.start), fields.data());
        if (cols <= 0)
            damaged("table " + std::string(t->name) + ", row " + std::to_string(rowNo) +
                    " on page " + std::to_string(pgno) + " cannot be parsed");
        const unsigned char* rowBegin = mdb->pg_buf + s.start;
        const unsigned char* rowEnd = mdb->pg_buf + s.end;
        for (unsigned i = 0; i < t->num_cols; ++i) {
            const MdbField& f = fields[i];
            const auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
            const auto* p = static_cast<const unsigned char*>(f.value);
            // Every non-null value with bytes must lie wholly inside [rowBegin, rowEnd).
            if (!f.is_null && f.siz > 0 && (p < rowBegin || f.siz > rowEnd - p))
                damaged("table " + std::string(t->name) + ", column " + col->name + ", row " +
                        std::to_string(rowNo) + ": the value lies outside its row");
            std::string why;
            // Values are placed by the column number libmdb reports; rowNo counts from 1 and is
            // used only in messages.
            if (!decode(col, f, values[static_cast<size_t>(f.colnum)], why))
                throw Error(Error::Kind::Undecodable, file + ": table " + t->name + ", column " +
                                                          col->name + ", row " +
                                                          std::to_string(rowNo) + ": " + why);
        }
    }
};

// Keeps one converter and table per code page for the life of the program. The entry is made only
// after iconv_open succeeds, so an unsupported code page throws on every call instead of leaving a
// broken entry.
bool decodeCodePageText(int codePage, const unsigned char* p, size_t n, std::string& out) {
    struct Cached {
        iconv_t cv = reinterpret_cast<iconv_t>(-1);
        std::unique_ptr<CodePageTable> table;
        ~Cached() {
            if (cv != reinterpret_cast<iconv_t>(-1)) iconv_close(cv);
        }
    };
    static std::map<int, Cached> cache;
    auto it = cache.find(codePage);
    if (it == cache.end()) {
        const iconv_t cv = iconv_open("UTF-8", charsetOf(codePage).c_str());
        if (cv == reinterpret_cast<iconv_t>(-1))
            throw Error(Error::Kind::Undecodable,
                        "code page " + std::to_string(codePage) + " cannot be decoded");
        it = cache.try_emplace(codePage).first;
        it->second.cv = cv;
        it->second.table = std::make_unique<CodePageTable>(cv);
    }
    return it->second.table->decode(p, n, out);
}

// The steps run in order: the header is read and checked, and a password refused, before libmdb
// opens the file. For Jet 3 the converter and MDB_JET3_CHARSET are set up before mdb_open, which
// decodes names with them.
std::unique_ptr<Database> Database::open(const std::string& path) {
    std::unique_ptr<Database> db(new Database());
    db->fileName_ = baseName(path);
    db->header_ = readHeader(path);
    const std::string& name = db->fileName_;
    if (db->header_.password)
        throw Error(Error::Kind::Password,
                    name +
                        ": protected by a database password; remove the password in the "
                        "receipt system first");
    db->impl_ = std::make_unique<Impl>();
    Impl& im = *db->impl_;
    im.file = name;
    im.header = db->header_;
    if (im.header.version == 3) {
        const std::string charset = charsetOf(im.header.codePage);
        im.cv = iconv_open("UTF-8", charset.c_str());
        if (im.cv == reinterpret_cast<iconv_t>(-1))
            throw Error(Error::Kind::Undecodable, name + ": its text is in code page " +
                                                      std::to_string(im.header.codePage) +
                                                      ", which cannot be decoded");
        im.codePage = std::make_unique<CodePageTable>(im.cv);
        // libmdb decodes table and column names at open with this.
        ::setenv("MDB_JET3_CHARSET", charset.c_str(), 1);
    }
    im.mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (im.mdb == nullptr) throw Error(Error::Kind::Io, name + ": cannot be opened");
    // libmdb's page size must match the header's, since every page bound below is counted in
    // header pages.
    if (im.mdb->fmt->pg_size != im.header.pageSize) im.damaged("its page size is unexpected");
    if (mdb_read_catalog(im.mdb, MDB_ANY) == nullptr) im.damaged("its catalog cannot be read");
    // Every object's definition must lie inside the file, also of objects we never read:
    // a file cut short can still hold every row of the tables asked for.
    GPtrArray* cat = im.mdb->catalog;
    for (guint i = 0; i < cat->len; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(cat, i));
        if (e->table_pg >= im.header.pages)
            im.damaged("the definition of " + std::string(e->object_name) + " (page " +
                       std::to_string(e->table_pg) + ") lies outside the file");
    }
    // The catalog itself is a table: reading it through our walk checks its row count.
    db->readRows("MSysObjects", [](const std::vector<Value>&) {});
    return db;
}

Database::~Database() = default;

// Lists the catalog entries that are tables and that libmdb counts as user tables, in catalog
// order.
std::vector<std::string> Database::tableNames() const {
    std::vector<std::string> names;
    GPtrArray* cat = impl_->mdb->catalog;
    for (guint i = 0; cat != nullptr && i < cat->len; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(cat, i));
        if (e->object_type == MDB_TABLE && mdb_is_user_table(e)) names.emplace_back(e->object_name);
    }
    return names;
}

namespace {

// Reads a table's definition on first use and then serves it from im.defs; Impl keeps ownership
// and frees it. A definition or column list that cannot be read throws Damaged, and a partly read
// definition is freed first.
MdbTableDef* tableDef(Database::Impl& im, const std::string& name) {
    if (auto it = im.defs.find(name); it != im.defs.end()) return it->second;
    GPtrArray* cat = im.mdb->catalog;
    MdbCatalogEntry* entry = nullptr;
    for (guint i = 0; cat != nullptr && i < cat->len && entry == nullptr; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(cat, i));
        if (e->object_type == MDB_TABLE && name == e->object_name) entry = e;
    }
    if (entry == nullptr) throw Error(Error::Kind::NoTable, im.file + ": has no table " + name);
    if (entry->table_pg == 0 || entry->table_pg >= im.header.pages)
        im.damaged("the definition of table " + name + " lies outside the file");
    MdbTableDef* t = mdb_read_table(entry);
    if (t == nullptr) im.damaged("the definition of table " + name + " cannot be read");
    // The column list must have exactly num_cols entries, since table() and readRow index it up to
    // that count.
    if (mdb_read_columns(t) == nullptr || t->columns == nullptr || t->columns->len != t->num_cols) {
        mdb_free_tabledef(t);
        im.damaged("the columns of table " + name + " cannot be read");
    }
    im.defs[name] = t;
    return t;
}

}  // namespace

// Describes a table without reading its rows; rowCount is the count stored in the definition,
// which readRows checks.
TableInfo Database::table(const std::string& name) {
    MdbTableDef* t = tableDef(*impl_, name);
    TableInfo info;
    info.name = name;
    info.rowCount = t->num_rows;
    for (guint i = 0; i < t->num_cols; ++i) {
        const auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        Column c;
        c.name = col->name;
        c.typeCode = col->col_type;
        c.type = typeOf(col->col_type);
        c.bytes = col->col_size;
        // Jet 4 stores text as UTF-16, so a 100-byte column holds 50 characters; Jet 3 counts one
        // character per byte.
        c.chars =
            c.type == ColumnType::Text && header_.version == 4 ? col->col_size / 2 : col->col_size;
        c.precision = col->col_prec;
        c.scale = col->col_scale;
        info.columns.push_back(std::move(c));
    }
    return info;
}

// Walks the pages listed in the table's usage map and hands each live row to onRow. values is
// reused from row to row, so onRow must copy whatever it keeps. The walk ends by checking the rows
// read against the definition's count.
std::uint64_t Database::readRows(const std::string& name, const RowSink& onRow) {
    Impl& im = *impl_;
    MdbTableDef* t = tableDef(im, name);
    const std::uint32_t tdefPage = static_cast<std::uint32_t>(t->entry->table_pg);
    std::vector<Value> values(t->num_cols);
    const int pageSize = im.pageSize();
    std::uint64_t rows = 0;
    // The walk stops at the first result of 0 or less from mdb_map_find_next.
    for (gint32 pg = mdb_map_find_next(im.mdb, t->usage_map, static_cast<guint>(t->map_sz), 0);
         pg > 0; pg = mdb_map_find_next(im.mdb, t->usage_map, static_cast<guint>(t->map_sz),
                                        static_cast<guint32>(pg))) {
        const auto pgno = static_cast<std::uint64_t>(pg);
        const unsigned char* p = im.readPage(pgno, false);
        // A usage map may still list a page the table has given up; only its own data
        // pages count (the row count below shows anything lost).
        if (p[0] != 0x01 || le32(p + 4) != tdefPage) continue;
        // The page is copied because reading a moved row's page replaces libmdb's main buffer.
        im.page.assign(p, p + pageSize);
        const int count = le16(im.page.data() + im.rowCountOffset());
        bool pageMoved = false;
        for (int r = 0; r < count; ++r) {
            // After a moved row the main buffer holds the target page, so the saved copy is put
            // back before the next row is cracked.
            if (pageMoved) {
                std::memcpy(im.mdb->pg_buf, im.page.data(), static_cast<size_t>(pageSize));
                // libmdb skips reading the page it believes it holds: tell it which one.
                im.mdb->cur_pg = static_cast<guint32>(pgno);
                pageMoved = false;
            }
            const Impl::Slot s = im.slot(im.page.data(), pgno, r);
            // Deleted rows are skipped, and relocated rows are read only through their pointer, so
            // no row is read twice.
            if (s.flags == kDeleted || s.flags == kRelocated) continue;
            if (s.flags == kPointer) {
                // The row grew and moved: follow its pointer once, to a relocated row.
                if (s.end - s.start < 4)
                    im.damaged("page " + std::to_string(pgno) +
                               ": a moved row's pointer is cut short");
                const std::uint32_t target = le32(im.page.data() + s.start);
                const std::uint64_t tpg = target >> 8;
                // The target page goes into the main buffer because readRow cracks the row from
                // there.
                const unsigned char* q = im.readPage(tpg, false);
                pageMoved = true;
                if (q[0] != 0x01 || le32(q + 4) != tdefPage)
                    im.damaged("page " + std::to_string(pgno) + ": a moved row points to page " +
                               std::to_string(tpg) + ", not a page of table " + name);
                const Impl::Slot ts = im.slot(q, tpg, static_cast<int>(target & 0xFF));
                // The target must be a relocated row or a plain one.
                if (ts.flags != kRelocated && ts.flags != 0)
                    im.damaged("page " + std::to_string(pgno) +
                               ": a moved row points to a row that is not its new place (page " +
                               std::to_string(tpg) + ", row " + std::to_string(target & 0xFF) +
                               ")");
                // rows + 1 is the number this row will have once it is counted.
                im.readRow(t, tpg, ts, rows + 1, values);
            } else {
                im.readRow(t, pgno, s, rows + 1, values);
            }
            ++rows;
            onRow(values);
        }
    }
    // Rows lost to a dropped page or a skipped pointer show up here as a count mismatch, thrown as
    // Damaged.
    if (rows != t->num_rows)
        im.damaged("table " + name + ": " + std::to_string(rows) + " rows read, but its " +
                   "definition counts " + std::to_string(t->num_rows));
    return rows;
}

}  // namespace jetfile
