#pragma once
// The two independent readers the Jet writer is checked against: Debian's mdbtools
// (mdb-tables, mdb-export, mdb-schema; Jet 3 text read as CP932) and the npm package
// mdb-reader run by node. Each says whether it is there, so tests can skip with a notice.

#include <QJsonObject>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace jetcheck {

// Runs a shell command line; stdout in `out`, the exit status returned (-1: not run).
int run(const std::string& command, std::string& out);

// A path in single quotes for a shell command line.
std::string shellQuoted(const std::filesystem::path& p);

bool haveMdbTools();
// The folder holding node_modules/mdb-reader: $TW_MDB_READER_PREFIX, else the folder
// scripts/install-deps installs it to. Empty when node or the package is missing.
std::string mdbReaderPrefix();

// Table names as mdb-tables lists them (user tables only).
std::vector<std::string> mdbTables(const std::filesystem::path& file);
// mdb-export of one table, parsed: the header line first, then one entry per row. Dates
// as "YYYY-MM-DD HH:MM:SS"; NULL and "" both come out as "".
std::vector<std::vector<std::string>> mdbExport(const std::filesystem::path& file,
                                                const std::string& table);
// For large tables: the number of rows mdb-export gives (the header line not counted) and
// its last row.
std::pair<size_t, std::vector<std::string>> mdbExportSummary(const std::filesystem::path& file,
                                                             const std::string& table);
// mdb-schema's text for one table (or the whole file when `table` is empty).
std::string mdbSchema(const std::filesystem::path& file, const std::string& table);

// mdb-reader's view of every user table: {"tables": {name: {rowCount, columns, rows}}};
// with `summary`, "rowsRead", "first" and "last" in place of "rows".
QJsonObject mdbReaderRead(const std::filesystem::path& file, bool summary = false);

}  // namespace jetcheck
