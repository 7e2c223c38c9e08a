#pragma once
// Getting things back from the BKUP folder, years later:
//
//   Tarnwick --check [--year Y]
//       every generation of every year's PDF and database archive, tested entry by entry
//       (CRC and decode), the archived databases integrity-checked from memory (a large
//       one from a private temporary folder); one table row per archive; exit 0 all sound, 4
//       something damaged or a generation missing (each named), 1 no archive found. Nothing in BKUP
//       changes.
//
//   Tarnwick --find PATTERN [-i] [--year Y] [--all-generations] [--restore DIR]
//       the stored paths matching PATTERN (name_match.h) in the newest generation of each
//       year's archives (all five with --all-generations), read from the headers only;
//       --restore DIR brings the found files back below DIR with their times, from the
//       newest generation holding each, never over an existing file. Exit 0 found (and
//       restored), 1 nothing found, 4 an archive damaged, 5 cannot write, 10 a file or a
//       link in the way of a restore.
//
// A year's archives are BKUP/<year>/BKPDF<year>_No<k>.LZH and BKDB<year>_No<k>.LZH, names
// compared without regard to letter case. A PDF entry's path begins with its year
// ("2024/B03/x.pdf") and is restored as that path below DIR; a database entry is restored
// below DIR/<year>/.

#include "platform/store/settings_store.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace getback {

// Whether the command line asks for --check or --find.
[[nodiscard]] bool wantsGetBack(const QStringList& arguments);

// Parses the command line (program name first), finds the installation's BKUP folder from
// its settings (the user's store at `settingsRoot`, then the site's `siteRoots`, as a pass
// reads them) and runs the command; returns the exit status (64 for a command line it does
// not understand, 2 for settings that cannot be read).
[[nodiscard]] int runGetBack(
    const QStringList& arguments, const std::filesystem::path& settingsRoot,
    const QString& programFolder,
    std::vector<std::filesystem::path> siteRoots = store::SettingsStore::siteRoots());

// The folder of the running program (no application object needed).
[[nodiscard]] QString programFolder();

struct ArchiveFile {
    int year = 0;
    bool database = false;  // BKDB (else BKPDF)
    int generation = 1;
    std::filesystem::path path;  // as found on disk; empty when missing
    std::string name() const;    // "BKPDF2024_No1.LZH"
};

// The archives below `bkup` (of `year` only when given), by year, then PDF before database,
// then generation. A generation missing below one that exists is listed with an empty path.
[[nodiscard]] std::vector<ArchiveFile> findArchives(const std::filesystem::path& bkup,
                                                    std::optional<int> year);

struct CheckStats {
    int databases = 0;  // found in the BKDB archives and decoded whole
    int checked = 0;    // integrity-checked; the others were identical to one checked before
};

struct CheckOptions {
    // Databases up to this size are checked from memory on worker threads (`workers`, 0: one
    // per processor) while the next archives are decoded, larger ones from the private
    // temporary folder.
    std::uint64_t inMemory = std::uint64_t{128} << 20;
    unsigned workers = 0;
    // A database byte for byte like one already checked (size and SHA-256) takes that
    // check's result instead of being checked again.
    bool reuseChecks = true;
    CheckStats* stats = nullptr;  // filled in when given
};

[[nodiscard]] int check(const std::filesystem::path& bkup, std::optional<int> year, std::FILE* out,
                        std::FILE* err, const CheckOptions& options = {});

struct FindOptions {
    std::string pattern;
    bool foldCase = false;
    bool allGenerations = false;
    std::optional<int> year;
    std::optional<std::filesystem::path> restoreTo;
};

[[nodiscard]] int find(const std::filesystem::path& bkup, const FindOptions& options,
                       std::FILE* out, std::FILE* err);

}  // namespace getback
