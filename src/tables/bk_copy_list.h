#pragma once
// The copy list: the three product databases that the year copy puts into the BKUP folder
// and the tidy-up then cuts down to the period. Filled by the year copy, read by the
// tidy-up, kept for the whole run.

#include <QString>

#include <array>

namespace tables {

struct BkCopyEntry {
    QString DbSrcPath;   // the database's full path from the settings
    QString DbFileName;  // its file-name part, e.g. ZNpdf.mdb
    QString DbBaseName;  // the name the operator is told about, e.g. ZNpdf
};

// Entry 1 (index 0) the main database (HenDB), entry 2 (index 1) the log database
// (HenDB2), entry 3 (index 2) the classification database (HenDB4).
using BkCopyList = std::array<BkCopyEntry, 3>;

// A database file name without its three-letter extension ("ZNpdf.mdb" gives "ZNpdf");
// a name too short to have one is kept whole.
[[nodiscard]] inline QString baseNameOf(const QString& fileName) {
    return fileName.size() >= 4 ? fileName.left(fileName.size() - 4) : fileName;
}

}  // namespace tables
