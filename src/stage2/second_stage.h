#pragma once
// The second stage: `Tarnwick2 YEAR`, started by Tarnwick once it has saved the year's
// database copies into the BKUP folder, closed them and let go of the installation.
//
// In this order, talking to the operator only through the shell (the window, or the
// window-less run's terminal):
//  1. Refuses settings that could not be read as stored (Settings::fault: BadSettings),
//     then a working database that lies in the BKUP folder (its copy would be itself).
//  2. Waits, at most `Request::wait`, until the installation's pass lock is free and no
//     copy is held open (a live lock file, or another program's lock); the progress line
//     names what it waits for. Still held: InUse / AnotherPass, nothing is written. A pass
//     lock that cannot be taken at all (a link, FIFO, folder or a file not writable at its
//     name) refuses at once: NoPassLock.
//  3. Checks each copy: present, a regular file, a SQLite database, integrity check; per
//     table the rows and the first and last 日付. Any fault: CopyFaulty, nothing written.
//  4. When the main copy holds no dated row of the year (left by another year's pass),
//     asks whether to go on (Yes/No, No the default); No: StaleRefused, nothing written.
//  5. Compacts each copy in place: the compacted file replaces the copy only once it is
//     complete and checked. A failure stops the run (CompactFailed); copies compacted
//     before it stay compacted, whole and with the same rows.
//  6. Packs the three copies into BKUP/<YEAR>/BKDB<YEAR>_No1.LZH with five generations
//     (db_archive.h); a failure leaves every generation as it was.
//  7. Shows the summary in the message area and a closing box (done, or why it stopped).
// A stop signal ends the run at the next safe point between these steps, every generation
// as it was (Context::stopSignal). The pass lock is held from step 2 to the end. Nothing outside
// the BKUP folder is written: not the working databases, not the PDF folders, not the settings.

#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"
#include "stage2/report.h"

#include <chrono>
#include <functional>

namespace stage2 {

struct Request {
    int year = 0;                            // the save year (four digits)
    std::chrono::milliseconds wait{30'000};  // how long to wait for the copies
    std::chrono::milliseconds poll{250};     // how often to look while waiting
};

struct Context {
    const settings::Settings& settings;
    ui::Shell& shell;
    fsys::FileSystem& fs = fsys::realFileSystem();  // every change on disk
    // The archiver; empty: the project's archiver, working through `fs`.
    engine::Archiver archiver;
    // The stop signal received so far (0: none). The run looks at it at its safe points:
    // while it waits for the copies, before each copy's check and compaction, before the
    // pack and before the generation move (the pack itself is cancelled through the
    // archiver's cancel flag); a move under way is always finished. Met there, the run stops
    // as Outcome::Stopped, logged and summarised like any other end. Empty: never stops.
    std::function<int()> stopSignal;
};

// Runs the second stage for `request.year` on the installation of `context.settings`.
Report runSecondStage(const Request& request, const Context& context);

}  // namespace stage2
