#pragma once
// A sample installation as the first stage leaves it for the second: the working
// databases over 2023 and 2024, and in BKUP the three copies cut down to one year (rows of
// other years deleted, their pages left free, as the tidy-up leaves them). Helpers to
// read databases row by row, to seed archive generations and to compare file trees.

#include "platform/fs/file_system.h"
#include "sample_installation.h"
#include "settings/settings.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace stage2test {

namespace fs = std::filesystem;

inline const std::vector<std::string> kCopyNames = {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"};

class Installation {
  public:
    // `rows` rows in the main table; the copies hold the rows of `copyYear`.
    explicit Installation(int copyYear = 2024, long rows = 80);

    fs::path root() const { return dir_.path(); }
    fs::path data() const { return dir_.data(); }
    fs::path bkup() const { return dir_.bkup(); }
    fs::path copy(const std::string& name) const { return bkup() / name; }
    fs::path yearFolder(int year) const { return dir_.yearFolder(year); }
    fs::path generation(int year, int k) const { return dir_.dbGeneration(year, k); }
    fs::path storeRoot() const { return dir_.storeRoot(); }

    // The settings as the program reads them.
    settings::Settings settings() const;

    // (Re)makes the three copies in BKUP: whole copies of the working databases with the
    // rows of other years than `year` deleted.
    void makeCopies(int year);

    // Writes generations `ks` of `year` as small files "generation <k>".
    void seedGenerations(int year, const std::vector<int>& ks);

  private:
    testing_support::SampleInstallation dir_;
};

// The real file system without its syncs: for tests that run the second stage dozens of
// times and look at what is on disk, not at what survives a power cut.
fsys::FileSystem& unsyncedFileSystem();

// Every table's rows, in rowid order, each row as its rowid and values joined by '|'.
using Rows = std::map<std::string, std::vector<std::string>>;
[[nodiscard]] Rows rowsOf(const fs::path& database);

// The first column of the first row of `sql` on `database` as text ("" when none).
[[nodiscard]] std::string scalar(const fs::path& database, const std::string& sql);

// The regular files below `root`, relative path -> bytes (folders below `skip` left out).
[[nodiscard]] std::map<std::string, std::string> filesBelow(const fs::path& root,
                                                            const std::string& skip = {});

// Each file's size and a hash of its bytes, for comparisons that print briefly.
[[nodiscard]] std::map<std::string, std::string> fingerprints(
    const std::map<std::string, std::string>& files);

// The fingerprints of the files below `root`, without the pass lock, which a run leaves
// in place (empty), and the log, to which every run adds its entry.
[[nodiscard]] std::map<std::string, std::string> treeOf(const fs::path& root);

// The entries of the LHA archive `archive`, name -> bytes, read with every CRC checked
// (the independent readers are run by the end-to-end tests). A reading fault is added as
// the entry "<fault>".
[[nodiscard]] std::map<std::string, std::string> entriesOf(const fs::path& archive);

// Extracts `archive` with bsdtar into `into`; false when bsdtar failed.
[[nodiscard]] bool extract(const fs::path& archive, const fs::path& into);

}  // namespace stage2test
