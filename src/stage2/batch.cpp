/*
 * Runs the second stage with no window. A ui::BatchShell set up by shellConfig answers the
 * questions itself and writes to err. After the run, the summary becomes the shell's message and
 * is printed to out, and checkedSummary turns the report's status into the exit code.
 */
#include "stage2/batch.h"

#include "platform/process/stop_signals.h"
#include "platform/ui/command_line.h"
#include "stage2/texts.h"

namespace stage2 {

ui::BatchShell::Config shellConfig(bool yes, std::FILE* err, bool terminal) {
    ui::BatchShell::Config config;
    config.program = programTitle();
    config.yes = yes;
    config.err = err;
    config.terminal = terminal;
    config.onRefusal = ui::BatchShell::OnRefusal::AnswerRefusing;
    return config;
}

int runBatch(const Request& request, const settings::Settings& settings, bool yes, std::FILE* out,
             std::FILE* err, bool terminal, fsys::FileSystem& fs) {
    ui::BatchShell shell(shellConfig(yes, err, terminal));
    const Report report = runSecondStage(request, {settings, shell, fs, {}, process::stopSignal});
    shell.endProgressLine();
    // The summary is stored as the message area's text first, because printSummary writes it from
    // there.
    shell.setMessage(summaryLines(report).join(u'\n'));
    shell.printSummary(out);
    return ui::checkedSummary(programTitle(), exitCodeFor(report), out, err);
}

}  // namespace stage2
