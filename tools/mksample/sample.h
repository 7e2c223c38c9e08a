#pragma once
// Makes a complete product installation in a folder, for tests, benchmarks and trying the
// program out:
//   D/DATA/ZNpdf.mdb, ZNpdfLog.mdb, ZNpdfBun.mdb   the three databases with the product's
//                                                  tables and rows spread over the years
//   D/SYSTEM/ZNPass.mdb                            an empty database
//   D/PDF/<year>/B01..B12/                         small valid PDF files, named as the
//                                                  month's first receipt rows name them
//                                                  (ファィル名１)
//   D/Tarnwick2                                    a second-stage stub that appends its
//                                                  arguments, one line per start, to
//                                                  D/Tarnwick2.log
//   D/config/Fendral/KALVO.ini, FendralM.ini       the settings, pointing at D (start the
//                                                  program with XDG_CONFIG_HOME=D/config)
// The databases are written in one transaction each with prepared statements, so a
// million rows take seconds. The same seed gives the same installation.

#include <cstdint>
#include <filesystem>
#include <string>

namespace mksample {

struct Options {
    std::filesystem::path dir;
    long rows = 300;  // rows of 領収書; the other tables are made proportionate
    int years = 3;
    int firstYear = 0;  // 0: `years` years ending with the current one
    int pdfsPerMonth = 2;
    std::uint64_t seed = 1;
};

// Row counts of the other tables for `rows` rows in 領収書.
struct Counts {
    long receipts, issued, ryoLog, hatuLog, ryoClass, hatuClass, ryoBlog, hatuBlog;
};
Counts countsFor(long rows);

// Builds the installation. Existing database files in D/DATA and D/SYSTEM are replaced.
// Returns false with a reason in `error` when something cannot be written.
bool makeInstallation(const Options& options, std::string& error);

// Creates an empty database holding the tables of one product database (by its default
// file name's database), for tests that need only the layout.
bool createEmptyDatabase(const std::filesystem::path& file, int database, std::string& error);

// A small valid one-page PDF showing `label`.
std::string pdfBytes(const std::string& label);

}  // namespace mksample
