/*
 * Shared command-line plumbing: arguments decoded from the locale's encoding, a parser that reads
 * one-dash words as long options, early answers to help and version, a usage refusal, and a check
 * that the summary reached its stream. answerInfoOptions builds its own ProgramParser and runs
 * before any application object exists, so it only reads arguments and writes to standard streams.
 */
#include "platform/ui/command_line.h"

#include "platform/ui/shell.h"
#include "platform/ui/window_system_options.h"

#include <cerrno>
#include <cstring>

namespace ui {

QStringList rawArguments(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

void writeText(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

ProgramParser::ProgramParser() {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
}

std::optional<int> answerInfoOptions(const QString& program, const QString& version,
                                     const QStringList& arguments,
                                     const std::function<QString()>& helpText) {
    ProgramParser p;
    // Options not known here are judged afterwards.
    (void)p.parser.parse(withoutWindowSystemOptions(arguments));
    if (p.parser.isSet(p.help)) {
        writeText(stdout, helpText());
        return 0;
    }
    if (p.parser.isSet(p.version)) {
        writeText(stdout, program + u' ' + version + u'\n');
        return 0;
    }
    return std::nullopt;
}

int refuseUsage(const QString& program, const QString& error, const QString& tryCommand) {
    writeText(stderr, QStringLiteral("%1: %2\nTry '%3'.\n").arg(program, error, tryCommand));
    return kExitUsage;
}

int checkedSummary(const QString& program, int code, std::FILE* out, std::FILE* err) {
    // fflush catches a write that fails only now and ferror one that failed earlier while
    // buffered. Either failure turns a done run into kExitFailed: code 0 with a closed pipe gives
    // 1, while code 2 stays 2.
    if (std::fflush(out) == 0 && !std::ferror(out)) return code;
    // errno is saved at once, before fprintf can change it.
    const int error = errno;
    std::fprintf(err, "%s: cannot write the summary to standard output: %s\n",
                 program.toLocal8Bit().constData(), std::strerror(error));
    std::fflush(err);
    return code == kExitDone ? kExitFailed : code;
}

}  // namespace ui
