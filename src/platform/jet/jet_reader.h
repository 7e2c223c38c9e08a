#pragma once
// A read-only reader of Jet database files (Jet 3 and Jet 4 .mdb), built on libmdb.
//
// libmdb gives the header, the catalog, the table definitions, the usage maps and the page
// reads (including pages of RC4-encoded files). Everything an archiver cannot leave to it is
// done here:
//   - the row walk: every data page of a table's usage map, each row-offset slot looked at
//     by its flags (0xC000 deleted, 0x4000 a pointer to the row's new place, followed once,
//     0x8000 a relocated row that is only reached through its pointer); the rows read must
//     equal the row count in the table definition;
//   - the values: Jet 3 text through iconv in the header's code page (CP932 for code page
//     932), Jet 4 text as UTF-16LE (also in its compressed form, surrogate pairs kept),
//     dates from the stored double for any year, currency and decimals exact, memo and OLE
//     values whole however long, NULL kept apart from "";
//   - the file checks: a Jet header with a known version, a size that is a whole number of
//     pages, every page pointer inside the file.
// Nothing here writes: the file is opened read-only and nothing is created beside it.
//
// Every failure throws jetfile::Error; its kind says what went wrong and its message names the
// file and, for a value, the table, the column and the row (1-based, in file order).
//
// Not thread-safe: one Database per thread. Opening sets MDB_JET3_CHARSET in the process's
// environment (libmdb decodes Jet 3 names at open with it).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jetfile {

class Error : public std::runtime_error {
  public:
    enum class Kind {
        Io,           // the file cannot be opened or read
        NotJet,       // not a Jet database at all (another kind of file)
        Ace,          // an ACE (.accdb) file: a newer format this reader refuses
        Version,      // a Jet header with an engine version we do not know
        Password,     // a database password is set
        Damaged,      // torn, truncated or inconsistent pages, wrong row counts
        Undecodable,  // a value that cannot be decoded (names database, table, column, row)
        NoTable,      // a table asked for by name is not in the file
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

enum class ColumnType {
    Bool,
    Byte,
    Integer,  // 16-bit
    Long,     // 32-bit
    Money,    // 64-bit, four decimal places
    Single,
    Double,
    Date,
    Binary,
    Text,
    Ole,
    Memo,
    Guid,
    Decimal,
    Other,  // a type this reader keeps as raw bytes
};

struct Column {
    std::string name;
    ColumnType type = ColumnType::Other;
    int typeCode = 0;  // the type byte stored in the table definition
    int bytes = 0;     // stored width in bytes (Jet 4 text: two per character)
    int chars = 0;     // for text: the width in characters
    int precision = 0;
    int scale = 0;
};

struct Value {
    enum class Kind { Null, Int, Real, Text, Bytes, Date, Money, Decimal };
    Kind kind = Kind::Null;
    std::int64_t i = 0;  // Int, Money (in units of 1/10000)
    double d = 0;        // Real, Date (the stored day number)
    // Text: UTF-8. Bytes: raw. Date: "YYYY-MM-DD HH:MM:SS". Money, Decimal: exact decimal text.
    std::string text;
    [[nodiscard]] bool isNull() const { return kind == Kind::Null; }
};

struct TableInfo {
    std::string name;
    std::vector<Column> columns;  // in the table's column order
    std::uint32_t rowCount = 0;   // as the table definition states it
};

struct Header {
    int version = 0;   // 3 or 4
    int pageSize = 0;  // 2048 or 4096
    std::uint64_t pages = 0;
    int codePage = 0;       // Jet 3: the code page of its text (0 read as 1252)
    bool encoded = false;   // pages RC4-encoded ("encrypt database")
    bool password = false;  // a database password is set
};

// Reads and checks the header of a file without opening it through libmdb. Throws Error
// (Io, NotJet, Ace, Version, Damaged for a size that is not a whole number of pages).
[[nodiscard]] Header readHeader(const std::string& path);

class Database {
  public:
    // Opens the file read-only. Throws Error; a password-protected file is refused with
    // Kind::Password (the receipt system's own password guards it, we do not read past it).
    static std::unique_ptr<Database> open(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] const Header& header() const { return header_; }
    [[nodiscard]] const std::string& fileName() const { return fileName_; }
    // The user tables, in catalog order.
    [[nodiscard]] std::vector<std::string> tableNames() const;
    // The definition of a user table. Throws Error (NoTable, Damaged).
    [[nodiscard]] TableInfo table(const std::string& name);

    // Reads every row of the table in file order and hands each to `onRow` (the vector is
    // reused between calls, one Value per column of table(name).columns). Returns the rows
    // read, which equals the table definition's row count; throws Error otherwise and on any
    // damaged page or undecodable value. An exception thrown by onRow passes through.
    using RowSink = std::function<void(const std::vector<Value>&)>;
    std::uint64_t readRows(const std::string& name, const RowSink& onRow);

    struct Impl;

  private:
    Database() = default;
    Header header_;
    std::string fileName_;
    std::unique_ptr<Impl> impl_;
};

// Decoding helpers, exposed for tests and fuzzing. Each returns false when the input is
// not valid in its encoding; `out` is then unspecified.
[[nodiscard]] bool decodeUtf16(const unsigned char* p, size_t n, std::string& out);
// Jet 4 text: the compressed form (begins FF FE) or plain UTF-16LE.
[[nodiscard]] bool decodeJet4Text(const unsigned char* p, size_t n, std::string& out);
// Jet 3 text in the code page `codePage` (0 read as 1252, 932 as CP932) as the reader decodes
// it: through tables filled from iconv once. Throws Error (Undecodable) for a code page
// iconv does not know. Keeps its tables between calls: not thread-safe.
[[nodiscard]] bool decodeCodePageText(int codePage, const unsigned char* p, size_t n,
                                      std::string& out);
// A stored date (days since 1899-12-30, time as the fraction's magnitude) as
// "YYYY-MM-DD HH:MM:SS"; false for values outside the years 1..9999 or not finite.
[[nodiscard]] bool dateText(double stored, std::string& out);
// A 64-bit currency amount in units of 1/10000 as exact text ("-12.3400").
[[nodiscard]] std::string moneyText(std::int64_t units);

}  // namespace jetfile
