#pragma once
// A sample product installation in a temporary folder, the common starting point of the
// tests that run the program's steps on real files:
//   DATA/ZNpdf.mdb, ZNpdfLog.mdb, ZNpdfBun.mdb   the working databases, rows over the years
//   SYSTEM/ZNPass.mdb, PDF/<year>/B01..B12/       as the sample tool makes them
//   Tarnwick2                                     a second-stage stub that logs its starts
//   config/Fendral/                               the settings, pointing here
//   prog/                                         the folder the program runs from, where
//                                                 the pass keeps its list file
// Archive names are spelled out here, not taken from the program, so that a test holds
// the names the operator and the restore tools know as an independent expectation.

#include "settings/settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testing_support {

class SampleInstallation {
  public:
    struct Options {
        int firstYear = 2023;  // 0: `years` years ending with the current one
        int years = 2;
        long rows = 200;  // rows of the main receipt table; the others proportionate
        int pdfsPerMonth = 1;
    };

    // An empty folder: build() makes the installation in it, so that a test may first
    // put things where the installation goes.
    SampleInstallation() = default;
    // Builds at once; throws std::runtime_error when the files cannot be written.
    explicit SampleInstallation(const Options& options);

    // Makes (or remakes) the installation; the reason when it cannot be written.
    [[nodiscard]] ::testing::AssertionResult build(const Options& options);

    const std::filesystem::path& path() const { return dir_.path(); }
    std::string str() const { return dir_.str(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    std::filesystem::path data() const { return dir_ / "DATA"; }
    std::filesystem::path bkup() const { return data() / "BKUP"; }
    std::filesystem::path pdf() const { return dir_ / "PDF"; }
    std::filesystem::path prog() const { return dir_ / "prog"; }
    // XDG_CONFIG_HOME for a program started on this installation.
    std::filesystem::path configHome() const { return dir_ / "config"; }
    // The user's settings store, as a program in-process is handed it.
    std::filesystem::path storeRoot() const { return configHome() / "Fendral"; }

    std::filesystem::path yearFolder(int year) const { return bkup() / std::to_string(year); }
    // Generation k of a year's PDF archive and of its database archive.
    std::filesystem::path pdfGeneration(int year, int k) const;
    std::filesystem::path dbGeneration(int year, int k) const;

    // Puts where AppPath points a second stage that runs `program` without its window
    // (--batch before the arguments it is started with): its output goes to stage2.out and
    // stage2.err, its exit status, once it ended, to stage2.status.
    void installSecondStageWrapper(const std::string& program) const;
    // Waits (two minutes at most) for that exit status and takes it ("0\n": it finished);
    // empty when none came.
    [[nodiscard]] std::string secondStageStatus() const;

    // The settings the installation's settings files hold, as a record: for tests that
    // hand the engine its settings without reading them.
    settings::Settings settings() const;

  private:
    TempDir dir_;
};

// The first column of the first row of `sql` on the SQLite file `file`, opened read-only,
// as a number; -1 when the file or the statement fails.
long long countOf(const std::filesystem::path& file, const std::string& sql);

// `p` quoted for /bin/sh.
std::string shellQuoted(const std::filesystem::path& p);

}  // namespace testing_support
