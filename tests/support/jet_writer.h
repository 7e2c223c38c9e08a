#pragma once
// A test-only writer of Jet database files (.mdb), version 3 (2 KiB pages, text in a
// Windows code page, CP932 here) and version 4 (4 KiB pages, text as UTF-16LE or in its
// compressed form). It exists so that tests and benchmarks can make the receipt system's
// working databases as Jet files without the Jet engine; docs/jet-writer.md lists the
// layout facts it relies on.
//
// What it writes: the header page (engine name, version, code page, sort order, an empty
// database password, the RC4-masked area as the engine leaves it), the global usage map
// on page 1, the catalog MSysObjects (its table definition on page 2) naming every user
// table, one table definition per table (no indexes), data pages with row-offset tables,
// NULL masks and variable-column offset tables, per-table usage maps (inline, or through
// map pages when the table spans too many pages for one), memo values inline or on LVAL
// pages (one page or a chain), and on request relocated rows (a pointer slot flagged
// 0x4000 whose row lives on an overflow page in a slot flagged 0x8000) and deleted slots
// (0xC000, the row's bytes left in place, not counted).
//
// Usage:
//   jet::Writer w(jet::Version::Jet4);
//   int t = w.addTable({"T", {{"Name", jet::ColumnType::Text, 50}, {"N", jet::ColumnType::Long}}});
//   w.addRow(t, {std::string("abc"), std::int64_t{7}});
//   w.write(path);
// Every call throws std::runtime_error naming the table, column and row when a value does
// not fit (wrong kind, text that the code page cannot hold, a row larger than a page).
// Rows are encoded when added, so memory grows with the data and a 100,000-row table is
// written in a fraction of a second.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace jet {

enum class Version { Jet3, Jet4 };

// Column type codes as they are stored in a table definition.
enum class ColumnType : std::uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,  // raw bytes (std::string), variable length
    Text = 0x0A,
    Ole = 0x0B,  // raw long bytes (std::string), stored like a memo
    Memo = 0x0C,
};

struct Column {
    std::string name;  // UTF-8
    ColumnType type;
    int size = 0;  // Text: characters (0 means 255); Binary: bytes; others: ignored
};

struct Table {
    std::string name;  // UTF-8
    std::vector<Column> columns;
};

// A currency value as stored: the amount times 10,000.
struct Currency {
    std::int64_t scaled;
};

// A date as stored: days since 1899-12-30; the fraction is the time of day, added away
// from zero for days before that date (so 1899-12-29 06:00 is -1.25).
struct Date {
    double days;
};

// Text and memo values are UTF-8; Binary and Ole values are raw bytes. Integers take
// std::int64_t (checked against the column's range), Double takes double.
using Value = std::variant<bool, std::int64_t, double, Currency, Date, std::string>;
using Cell = std::optional<Value>;  // nullopt is NULL

// Where a row goes.
enum class Slot {
    Normal,
    Relocated,  // its slot holds a pointer to the row on an overflow page
    Deleted,    // written and flagged deleted: readers must not return it
};

// Jet 4 text columns.
enum class TextForm {
    Compressed,       // the compressed form where it is possible and shorter (as the engine does)
    ForceCompressed,  // the compressed form wherever it is possible, mode switches included
    Plain,            // always UTF-16LE
};

struct Options {
    TextForm textForm = TextForm::Compressed;
    // Memo values up to this many stored bytes stay in the row; longer ones go to LVAL
    // pages (one page when they fit, else a chain).
    int inlineMemoLimit = 512;
    // Jet 3: the code page named in the header and the columns (only 932 is supported:
    // text is converted with iconv's "CP932").
    int codePage = 932;
    // The database's creation time (Jet 4 keeps it in the header and masks the password
    // area with it).
    Date created{45000.5};
    // Most rows put on one data page (the row number in a page pointer is one byte).
    int maxRowsPerPage = 255;
    // Always describe the tables' pages through usage-map pages instead of inline maps.
    bool referenceUsageMaps = false;
};

// The stored double of a calendar date and time (proleptic Gregorian, any year 1..9999).
Date dateOf(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

class Writer {
  public:
    explicit Writer(Version version, Options options = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds a table and returns its number for addRow. Names must be unique (letter case
    // ignored for ASCII) and not begin with "MSys".
    int addTable(const Table& table);

    // Adds a row: one cell per column, in column order.
    void addRow(int table, const std::vector<Cell>& cells, Slot slot = Slot::Normal);

    // Number of rows that readers must return (deleted slots left out).
    std::int64_t rowCount(int table) const;

    // The whole file.
    std::string bytes() const;
    // Writes the file (replacing it); throws std::runtime_error when it cannot.
    void write(const std::filesystem::path& file) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jet
