#pragma once
// Everything below the BKUP folder, in one place: the folder itself, the year folders, the
// names of the archives and their five generations, the fresh archive's name, the database
// copies, the whole-period archive beside it and the list file. The generation move lives
// here too, since it is the one operation that knows how the generations are numbered.
//
//   <HenDir>BKUP/                      the BKUP folder
//   <HenDir>BKUP/ZNpdf.mdb ...         the database copies, under their source file names
//   <HenDir>BKUP/<year>/               one year folder per save year
//   <HenDir>BKUP/<year>/BKPDF<year>_No<k>.LZH   PDF archive generation k (1 newest .. 5)
//   <HenDir>BKUP/<year>/BKDB<year>_No<k>.LZH    database archive generation k
//   <HenDir>BKUP/<year>/BKPDF<year>_new.lzh     a fresh archive before it becomes No1
//   <HenDir>BKUP1.lzh                  the whole-period database archive (only looked at)
//
// Names are compared without regard to letter case, as the product's file system does.
// Paths are the file-system seam's (std::string, UTF-8); a path becomes a QString only where
// it reaches the operator.

#include "platform/fs/file_system.h"
#include "settings/settings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace engine {

enum class ArchiveKind { Pdf, Database };

class BackupLayout {
  public:
    static constexpr int kGenerations = 5;

    // `henDir` is the data folder as the settings name it (ends with a separator);
    // `listFile` the list file's path.
    BackupLayout(const QString& henDir, const QString& listFile);

    std::string bkupFolder() const;          // ends with the separator
    std::string bkupFolderPath() const;      // the same without it
    std::string wholePeriodArchive() const;  // beside the BKUP folder
    std::string yearFolder(int year) const;  // no trailing separator
    std::string copyPath(const QString& databaseFileName) const;
    std::string listFile() const { return listFile_; }
    // Where the list file goes when the program's folder cannot take it (installed where
    // the operator cannot write): the user's cache folder.
    std::string fallbackListFile() const;
    // The lock that lets one pass at a time work on this installation.
    std::string passLockPath() const;

    // "BKPDF2024_No1.LZH": the same in every installation, so tools that find archives by
    // name alone (the restore commands) take it from here too.
    static std::string generationName(ArchiveKind kind, int year, int generation);
    std::string generationPath(ArchiveKind kind, int year, int generation) const;
    // Where a new archive is made before it takes generation 1's name.
    std::string freshArchivePath(ArchiveKind kind, int year) const;
    // Where the oldest generation waits while the others move up, until the fresh archive
    // has taken generation 1's name.
    std::string oldestAsidePath(ArchiveKind kind, int year) const;

  private:
    static std::string stem(ArchiveKind kind, int year);

    std::string henDir_;
    std::string listFile_;
};

// The layout of an installation: below its data folder, with the list file in the
// program's folder (`programFolder` without a trailing separator).
[[nodiscard]] BackupLayout layoutFor(const settings::Settings& settings,
                                     const QString& programFolder);

// Makes the BKUP folder when it is missing (paths.h: makeFolder). Every pass makes it
// through this before anything below it is written.
[[nodiscard]] fsys::Status makeBkupFolder(const BackupLayout& layout, fsys::FileSystem& fs);

// What a generation move did, step by step, and the failure that stopped it (if any).
struct [[nodiscard]] GenerationMove {
    QStringList steps;     // "renamed <from> -> <to>", "removed <path>", in order (for the log)
    fsys::Status failure;  // ok when the move completed
    bool ok() const { return failure.ok(); }
};

// Makes the complete archive at the layout's fresh path generation 1 of `year`: generation
// 5 is put aside, 4 moves to 5, ..., 1 to 2, the fresh archive takes 1's name, and only
// then is the old 5 removed. Each step is one rename followed by a sync of the folder, so
// every archive stays reachable under some name whatever step fails or is cut short, and a
// power cut cannot undo the steps out of order. The first failure stops the move and is
// returned; finishInterruptedMove() completes it later.
GenerationMove moveGenerationsUp(const BackupLayout& layout, ArchiveKind kind, int year,
                                 fsys::FileSystem& fs);

// Completes a move that a failure or a kill cut short, before a new pass of `year` begins.
// A fresh archive beside an aside oldest generation or a gap below a generation is such a
// move: the generations below the gap move up, the fresh archive becomes 1, the aside one
// is removed. A fresh archive without either was never moved (the pass died before): it
// is removed, as the new pass makes its own. Nothing to do gives an empty, ok move.
GenerationMove finishInterruptedMove(const BackupLayout& layout, ArchiveKind kind, int year,
                                     fsys::FileSystem& fs);

// The entry of `folder` whose name equals `name` without regard to letter case (an exact
// match preferred); nullopt when there is none or the folder cannot be read.
std::optional<std::string> findNoCase(fsys::FileSystem& fs, const std::string& folder,
                                      const std::string& name);

}  // namespace engine
