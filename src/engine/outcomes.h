#pragma once
// What the two long steps of a pass tell their caller. Neither step decides what the
// operator is shown about its outcome; the pass flow turns these into the product's
// messages (messages.h).

#include <QString>
#include <QStringList>

#include <vector>

namespace engine {

enum class CopyOutcome {
    Done,        // the three copies were made and cut down to the period
    InUse,       // a copy in the BKUP folder is held by another program; nothing was done
    CannotTell,  // whether a copy is in use cannot be told; nothing was done
    Failed,      // a copy could not be made (see failure); the tidy-up did not run
};

// Rows of one table: in the working database, and kept in the tidied copy.
struct TableRows {
    QString database;  // the copy's file name
    QString table;
    long long inSource = 0, kept = 0;
};

struct [[nodiscard]] CopyReport {
    CopyOutcome outcome = CopyOutcome::Done;
    QString inUse;    // the base name of the copy in use ("ZNpdfLog")
    QString failure;  // what went wrong, in the operator's words, with the file and reason
    std::vector<TableRows> tables;
    double copySeconds = 0, tidySeconds = 0;
};

enum class ArchiveOutcome {
    Archived,        // a new archive was made, verified and became generation 1
    NoPdfFolder,     // the PDF folder holds no folder for the year: nothing to do
    NoMonthFolders,  // no month folder of the period exists: nothing to pack
    Failed,          // the archiver failed; the generations are as they were
    NotMoved,        // the archive was made but the generations could not be moved up
};

struct YearArchive {
    int year = 0;
    ArchiveOutcome outcome = ArchiveOutcome::NoPdfFolder;
    QString archive;                               // generation 1's path once archived
    int code = 0;                                  // the archiver's failure code
    QString reason;                                // the cause in words, when there is one
    QStringList skipped;                           // what the archiver passed over, with why
    long long files = 0;                           // files packed
    unsigned long long bytesIn = 0, bytesOut = 0;  // their size, and the archive's
    double seconds = 0;
};

struct [[nodiscard]] ArchiveReport {
    std::vector<YearArchive> years;
    QString listFile;  // where the list was written
    // The step broke off before it could tell each year's outcome: why, in the operator's
    // words. The years it did tell are in `years`.
    QString failure;
    // Every year that had PDFs was archived (and there was at least one).
    bool allArchived() const;
    // A year was not archived for a failure (not merely for having nothing to pack).
    bool anyFailed() const;
};

}  // namespace engine
