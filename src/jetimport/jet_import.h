#pragma once
// Converts one of the product's databases kept as a Jet file into a new SQLite database
// with our layouts (tables/schema.h): the same tables, columns and rows.
//
// Which product database the file is (main, log or classification) follows from its tables.
// Every table of that database must be there with exactly our columns, matched by name, of a
// type that holds our values and no wider than our widths; anything else is refused naming
// the table or column, so another application's Jet file never becomes a half-empty copy.
// Other tables in the file are not copied.
//
// The source is only read. The target is written under a temporary name beside it and
// renamed into place only when every row is in and every index is built; on any failure
// nothing is left at the target's name. An existing target is refused, never replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/schema.h"

namespace jetimport {

enum class Result { Done = 0, Failed = 1, Refused = 2 };

struct TableCount {
    std::string name;
    std::uint64_t rows = 0;    // read from the source
    std::uint64_t copied = 0;  // written into the target (rows less those a filter left out)
};

// Rows of one table that a year copy may leave out because the period tidy-up would
// certainly reach and delete them (the rule of the SQLite year copy, db::RowFilter): the
// tidy-up walks the rows whose `walkColumn` is text above `walkAbove` and deletes those whose
// `dateColumn` (text with trailing blanks removed, NULL read as "") is not within from..to,
// compared as text. A row is left out only when it is such a row; any other value (NULL or
// not text in the walk's column, a date column that is not text) keeps it. Columns are named
// as in our layout. Every row is still read and decoded: the checks of the whole file stay.
struct PeriodFilter {
    std::string table, walkColumn, walkAbove, dateColumn, from, to;
};

struct Outcome {
    Result result = Result::Failed;
    std::string message;  // for Failed and Refused: names the file and the reason
    std::vector<TableCount> tables;
};

// Refused: not a Jet file, an ACE file, an unknown version, a password, not a database of
// the product (a table or column missing, of the wrong type or too wide), the target exists.
// Failed: a damaged source, an undecodable value, a key repeated, the target not writable.
// With `expected`, the file must be that database (a file of another of the three is
// refused naming the first table it lacks).
// With `filters`, the tables they name leave out the rows the filter allows (see
// PeriodFilter); a filter whose columns are not in the table's layout, or whose from or to is
// not printable ASCII, leaves its table whole.
[[nodiscard]] Outcome convert(const std::string& source, const std::string& target,
                              std::optional<schema::Database> expected = std::nullopt,
                              const std::vector<PeriodFilter>& filters = {});

// "main", "log", "classification" (the tool's --expect values); nullopt for anything else.
[[nodiscard]] std::optional<schema::Database> databaseNamed(const std::string& name);

}  // namespace jetimport
