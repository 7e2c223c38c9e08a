#pragma once
// The receipt system's databases as Jet files: the product's table layouts as Jet table
// definitions, and a SQLite product database (as the sample-installation tool makes it)
// rewritten as a Jet file holding the same rows, so that a test can build an installation
// whose working databases are Jet files.
//
// Values map as the product keeps them: text columns to Jet text of the layout's width,
// Long, Integer and Byte to the Jet types of those names, the date column (SQLite text
// "YYYY-MM-DD HH:MM:SS") to a Jet date. Rows keep their SQLite rowid order. Throws
// std::runtime_error naming the file, table and row for anything it cannot carry over.

#include "jet_writer.h"

#include <filesystem>

#include "tables/schema.h"

namespace jet {

// The Jet table definition of one product table.
Table productTable(const schema::Table& table);

// Adds every table of `database` with its rows from the SQLite file `sqliteFile` to `w`;
// `change`, when given, may alter each row (cells in column order) and choose its slot.
using RowHook = void (*)(const schema::Table&, std::int64_t rowNumber, std::vector<Cell>& cells,
                         Slot& slot);
void addProductTables(Writer& w, const std::filesystem::path& sqliteFile, schema::Database database,
                      RowHook change = nullptr);

// Writes `jetFile` from the SQLite product database `sqliteFile`.
void writeProductDatabase(const std::filesystem::path& sqliteFile,
                          const std::filesystem::path& jetFile, Version version,
                          schema::Database database, const Options& options = {});

// Replaces the three working databases in <dir>/DATA (ZNpdf.mdb, ZNpdfLog.mdb,
// ZNpdfBun.mdb, SQLite as the sample-installation tool wrote them) by Jet files holding the
// same rows. Each file is written beside its final name and renamed into place.
void convertInstallation(const std::filesystem::path& dir, Version version,
                         const Options& options = {});

}  // namespace jet
