#pragma once
// The window-less run of the second stage (--batch). Nobody answers its questions: the
// question about another year's copies is answered No unless --yes was given, and the run
// then ends refused with its summary like any other; progress, boxes and answers go to the
// error stream, the summary to stdout.

#include "platform/fs/file_system.h"
#include "platform/ui/batch_shell.h"
#include "settings/settings.h"
#include "stage2/second_stage.h"

#include <cstdio>

namespace stage2 {

// The shell of the run: Tarnwick2's name; a question left unanswered gets its refusing
// button, so the flow ends refused and still reports what it found.
[[nodiscard]] ui::BatchShell::Config shellConfig(bool yes, std::FILE* err, bool terminal);

// The whole window-less run: the second stage through a ui::BatchShell writing to `err`,
// then the summary on `out`, one line per entry. Returns the exit status (report.h); a
// summary that cannot be written turns done into failed. A stop signal (process::
// installStopSignals) ends the run at its next safe point with 128 + the signal.
[[nodiscard]] int runBatch(const Request& request, const settings::Settings& settings, bool yes,
                           std::FILE* out, std::FILE* err, bool terminal,
                           fsys::FileSystem& fs = fsys::realFileSystem());

}  // namespace stage2
