#include "stage2/batch.h"

#include "platform/process/stop_signals.h"

#include <cerrno>
#include <cstring>

namespace stage2 {

ui::BatchShell::Config shellConfig(bool yes, std::FILE* err, bool terminal) {
    ui::BatchShell::Config config;
    config.program = QStringLiteral("Tarnwick2");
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
    shell.setMessage(summaryLines(report).join(u'\n'));
    shell.printSummary(out);
    const int code = exitCodeFor(report);
    // A summary that could not be written (a closed pipe, a full disk) is said on the error
    // stream, and the run does not end as done.
    if (std::fflush(out) == 0 && !std::ferror(out)) return code;
    const int error = errno;
    std::fprintf(err, "Tarnwick2: cannot write the summary to standard output: %s\n",
                 std::strerror(error));
    std::fflush(err);
    return code == ui::kExitDone ? ui::kExitFailed : code;
}

}  // namespace stage2
