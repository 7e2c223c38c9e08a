#pragma once
// What every program's command line has in common: the raw arguments as text, a parser
// that knows --help and --version and reads a word after one dash as a long option (the
// window system's own options are spelt that way: -platform, -style), the answer to --help
// and --version, and the refusal of a command line the program does not understand.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

namespace ui {

// Exit status for a command line the program does not understand (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// argv as text, program name first.
[[nodiscard]] QStringList rawArguments(int argc, char** argv);

// Writes `text` in the locale's encoding to `to` and flushes it.
void writeText(std::FILE* to, const QString& text);

// A parser that knows --help/-h and --version/-v. "-help" and "-version" are taken as the
// long options, never as a bundle of letters (which would read "-reverse" as holding -v).
struct ProgramParser {
    ProgramParser();

    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}};
};

// Looks at the raw command line (program name first) for --help/-h and --version/-v,
// anywhere on the line, the window system's options passed over. When either is there,
// writes helpText() or "<program> <version>" to stdout and returns 0, the exit status then
// due; otherwise returns nothing and writes nothing. Needs no application object.
[[nodiscard]] std::optional<int> answerInfoOptions(const QString& program, const QString& version,
                                                   const QStringList& arguments,
                                                   const std::function<QString()>& helpText);

// Writes "<program>: <error>" and "Try '<tryCommand>'." to stderr and returns kExitUsage.
[[nodiscard]] int refuseUsage(const QString& program, const QString& error,
                              const QString& tryCommand);

// The exit status of a run whose summary went to `out`: `code`, unless the summary could not
// be written (a closed pipe, a full disk); that is said on `err` after "<program>: ", and a
// run that was done ends as failed.
[[nodiscard]] int checkedSummary(const QString& program, int code, std::FILE* out = stdout,
                                 std::FILE* err = stderr);

}  // namespace ui
