/*
 * Turns Tarnwick2's argument list into a CommandLine or a one-line error, and builds the --help
 * text. Both wantsBatch and parseCommandLine build a fresh Parser, so the options are declared
 * once, in Parser. wantsBatch ignores whether the parse succeeded and only asks whether --batch
 * was seen. parseCommandLine checks its rules in a fixed order and returns the first problem it
 * finds: the parse itself, the --yes and --batch pairing, the --wait bound, then exactly one
 * four-digit year. helpText fills in the settings root and the wait bounds when it is called.
 */
#include "stage2/command_line.h"

#include "platform/store/settings_store.h"
#include "platform/ui/command_line.h"

#include <QRegularExpression>

namespace stage2 {
namespace {

// The second stage's three options, added in the constructor to the `parser` member that
// ui::ProgramParser provides; each call builds its own Parser, so no parse state is shared between
// calls.
struct Parser : ui::ProgramParser {
    QCommandLineOption batch{QStringLiteral("batch")};
    QCommandLineOption yes{QStringLiteral("yes")};
    // Only --wait takes a value, shown as SECONDS in the parser's help; --batch and --yes are
    // flags.
    QCommandLineOption wait{QStringLiteral("wait"), QString(), QStringLiteral("SECONDS")};

    Parser() {
        for (const auto* o : {&batch, &yes, &wait}) parser.addOption(*o);
    }
};

// A whole number from `low` to `high` written as plain digits; nullopt otherwise.
std::optional<int> number(const QString& text, int low, int high) {
    // At most nine digits keeps toInt inside int (999,999,999 is below 2^31-1), and the anchors
    // reject a sign, spaces and empty text. Leading zeros pass: "0030" gives 30.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    // Cannot fail once the pattern has matched, so the conversion's ok flag is not needed.
    const int n = text.toInt();
    if (n < low || n > high) return std::nullopt;
    return n;
}

}  // namespace

QString helpText() {
    // The settings root is looked up at run time, so the help names the folder this run would
    // read.
    const QString root = QString::fromStdString(store::SettingsStore::defaultRoot().string());
    // The arg calls fill %1 with the settings root, %2 with the default wait and %3 with the
    // maximum wait, in that order.
    return QStringLiteral(
               "Usage: Tarnwick2 [--batch [--yes]] [--wait SECONDS] YEAR\n"
               "       Tarnwick2 --help | --version\n"
               "\n"
               "The second stage of Tarnwick: compacts the year's three database copies that\n"
               "Tarnwick left in the BKUP folder and packs them into the year's archive.\n"
               "Tarnwick starts it as 'Tarnwick2 YEAR' after saving the databases.\n"
               "In this order it\n"
               "  - waits (at most --wait seconds) until no program holds the copies and no\n"
               "    other pass works on the installation;\n"
               "  - checks each copy (a database, integrity check) and counts per table the rows\n"
               "    and the first and last 日付; when the main copy holds no row of YEAR (copies\n"
               "    left by another year's pass), it asks before going on (No is the default);\n"
               "  - compacts in place each copy with more than a few percent of free pages (the\n"
               "    new file replaces it only once complete and proved to hold the same data);\n"
               "  - packs the three copies into\n"
               "      <HenDir>BKUP/YEAR/BKDBYEAR_No1.LZH\n"
               "    The four archives before it are kept as _No2 to _No5 (5 is the oldest; the\n"
               "    one before it goes). They move up only once the new archive is complete and\n"
               "    verified, so a failed run loses none of them.\n"
               "It writes nothing outside the BKUP folder: the working databases, the PDF\n"
               "folders and the settings are only read.\n"
               "\n"
               "Arguments and options:\n"
               "  YEAR            The save year, four digits.\n"
               "  --batch         No window: progress on stderr, the summary on stdout, and no\n"
               "                  question is asked: the one about another year's copies is\n"
               "                  answered No unless --yes is given.\n"
               "  --yes           With --batch: go on with copies that hold no row of YEAR.\n"
               "  --wait SECONDS  How long to wait for the copies (default %2, at most %3).\n"
               "  -h, --help      Show this help and exit.\n"
               "  -v, --version   Show the version and exit.\n"
               "\n"
               "Exit status:\n"
               "  0   done: the archive is generation 1 of the year\n"
               "  1   failed: a copy missing, not a database or damaged, a working database in\n"
               "      the BKUP folder, compacting or archiving failed (every generation kept)\n"
               "  2   refused: a copy still in use or another pass running after the wait, or\n"
               "      the copies of another year not confirmed\n"
               "  3   stopped by an unexpected error\n"
               "  64  the command line was not understood\n"
               "  128+n  --batch: stopped by signal n (SIGTERM 143) at its next safe point,\n"
               "      every generation kept\n"
               "\n"
               "Settings are read, never written, from the product's settings store, as\n"
               "Tarnwick reads them: $XDG_CONFIG_HOME/Fendral (default ~/.config/Fendral),\n"
               "here\n"
               "  %1\n"
               "HenDir names the data folder; HenDB, HenDB2 and HenDB4 the databases whose\n"
               "copies (same file names) lie in <HenDir>BKUP/.\n"
               "\n"
               "See Tarnwick2(1), Tarnwick(1).\n")
        .arg(root)
        .arg(kDefaultWaitSeconds)
        .arg(kMaxWaitSeconds);
}

bool wantsBatch(const QStringList& arguments) {
    Parser p;
    (void)p.parser.parse(arguments);
    return p.parser.isSet(p.batch);
}

std::variant<CommandLine, QString> parseCommandLine(const QStringList& arguments) {
    Parser p;
    // Covers unknown options and a --wait given without a value.
    if (!p.parser.parse(arguments)) return p.parser.errorText();
    CommandLine line;
    line.batch = p.parser.isSet(p.batch);
    line.yes = p.parser.isSet(p.yes);
    // Refused because without --batch the window asks the question itself, so --yes would have
    // nothing to answer.
    if (line.yes && !line.batch)
        return QStringLiteral("--yes goes only with --batch (the window asks the operator).");
    if (p.parser.isSet(p.wait)) {
        // Accepts 0 to kMaxWaitSeconds, so "--wait 0" looks once and "--wait 4000" or "--wait 1.5"
        // is refused. The message quotes the raw value.
        const auto seconds = number(p.parser.value(p.wait), 0, kMaxWaitSeconds);
        if (!seconds)
            return QStringLiteral("--wait takes a number of seconds from 0 to %1, not '%2'.")
                .arg(kMaxWaitSeconds)
                .arg(p.parser.value(p.wait));
        // Without --wait, waitSeconds keeps its default of kDefaultWaitSeconds (30).
        line.waitSeconds = *seconds;
    }
    const QStringList positional = p.parser.positionalArguments();
    // Exactly one positional argument is allowed; with several, the message names the second one.
    if (positional.isEmpty()) return QStringLiteral("the save year is missing.");
    if (positional.size() > 1)
        return QStringLiteral("unexpected argument '%1'.").arg(positional.at(1));
    const auto year = number(positional.front(), 1000, 9999);
    // The length check is needed because number() accepts leading zeros: "01999" converts to 1999,
    // which is in range, but it has five characters and is refused. "999" fails the range check.
    if (!year || positional.front().size() != 4)
        return QStringLiteral("the save year must be four digits, not '%1'.")
            .arg(positional.front());
    line.year = *year;
    return line;
}

}  // namespace stage2
