#pragma once
// What one run of the second stage did: per database copy its size before and after
// compacting and its tables (rows, first and last 日付), the archive made, the generation
// move, and, when it stopped, why. The window shows the summary in its message area, the
// window-less run prints it on stdout, and the exit status follows from the outcome.

#include "platform/db/database_files.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace stage2 {

enum class Outcome {
    Done,           // the three copies compacted and packed as generation 1 of the year
    InUse,          // refused: a copy was still held open after the wait
    AnotherPass,    // refused: another pass kept the installation after the wait
    NoPassLock,     // refused: the installation's pass lock cannot be taken at all
    BadSettings,    // refused: the settings could not be read as stored (nothing looked at)
    StaleRefused,   // refused: the copies hold no row of the year and no one confirmed them
    SourceInBkup,   // failed: a working database lies in the BKUP folder (its copy is itself)
    CopyFaulty,     // failed: a copy missing, not a database, unreadable or damaged
    CompactFailed,  // failed: a copy could not be compacted (the copy is as it was)
    ArchiveFailed,  // failed: the archive was not made; every generation is as it was
    NotMoved,       // failed: the archive was made but the generations could not move up
    Stopped,        // a stop signal, met at a safe point: every generation as it was
};

struct DatabaseReport {
    QString fileName;  // "ZNpdf.mdb"
    QString path;      // the copy in the BKUP folder
    bool checked = false;
    bool compacted = false;
    std::uint64_t bytesBefore = 0, bytesAfter = 0;
    std::vector<db::TableReport> tables;  // rows and the first and last 日付 of each table
};

struct [[nodiscard]] Report {
    int year = 0;
    Outcome outcome = Outcome::Done;
    QString reason;  // why it stopped: the file and the system's reason
    std::vector<DatabaseReport> databases;
    QString archive;  // generation 1 once the archive took its place
    std::uint64_t archiveBytes = 0;
    QStringList moved;   // the generation move, step by step
    int stopSignal = 0;  // the signal that stopped the run (Outcome::Stopped)
    bool ok() const { return outcome == Outcome::Done; }
};

// The exit status for the outcome: ui::kExitDone, kExitRefused (in use, another pass, the
// question of another year's copies not confirmed), 128 + the signal for a stop signal, or
// kExitFailed.
[[nodiscard]] int exitCodeFor(const Report& report);

// The summary, one line per entry: the outcome (and its reason), each database's size
// before and after compacting, the archive's name and size, and each table's rows and
// date range.
[[nodiscard]] QStringList summaryLines(const Report& report);

// "1,234,567"
[[nodiscard]] QString groupedNumber(std::uint64_t n);

}  // namespace stage2
