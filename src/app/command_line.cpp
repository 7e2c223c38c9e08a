/*
 * Builds the help text and judges the window's command line. helpText fills the store's folder
 * into a fixed usage text. helpFor picks the batch help whenever batch::wantsBatch accepts the raw
 * arguments. windowCommandLineFault lets ui::ProgramParser parse the line and turns a failure into
 * an error text; stray arguments only cause warnings.
 */
#include "app/command_line.h"

#include "batch/batch_pass.h"
#include "platform/store/settings_store.h"
#include "platform/ui/command_line.h"

#include <cstdio>

namespace app {

QString helpText() {
    // Read on each call, so the text names the folder the store resolves to at that moment.
    const QString root = QString::fromStdString(store::SettingsStore::defaultRoot().string());
    // The text holds one placeholder, %1, which the single arg call fills with root. A %2 added to
    // the text would be printed as it stands.
    return QStringLiteral(
               "Usage: Tarnwick [--help | --version]\n"
               "       Tarnwick --batch --year YEAR [--from YYYYMMDD --to YYYYMMDD] [--db]\n"
               "                [--pdf] [--yes] [--dry-run]   (Tarnwick --batch --help)\n"
               "\n"
               "Puts one year of the Fendral receipt system away. Its one window asks for a\n"
               "save year, a period and what to save, then:\n"
               "  - copies the three working databases into the BKUP folder below the data\n"
               "    folder and cuts the copies down to the period (the working databases are\n"
               "    never written);\n"
               "  - packs the period's PDF month folders into BKUP/<year>/BKPDF<year>_No1.LZH,\n"
               "    keeping the four archives before it as _No2 to _No5;\n"
               "  - after saving the databases, starts the second-stage program Tarnwick2\n"
               "    with the save year and ends.\n"
               "With --batch the same pass runs without the window: progress on stderr, the\n"
               "summary on stdout, and an exit status that says how it ended.\n"
               "\n"
               "Options:\n"
               "  -h, --help     Show this help and exit.\n"
               "  -v, --version  Show the version and exit.\n"
               "\n"
               "Settings are read, never written, from the product's settings store: one INI\n"
               "file per application in $XDG_CONFIG_HOME/Fendral (default ~/.config/Fendral),\n"
               "here %1.\n"
               "KALVO.ini, key FendralM in [DIR], names the application (default FendralM);\n"
               "its INI file holds in [DIR]: AppPath, SysDir, HenDir, HenDB, HenDB2, HenDB4,\n"
               "PdfDir. Missing keys default to folders below AppPath, which itself defaults\n"
               "to the program's folder.\n"
               "\n"
               "A key not found there is looked for in Fendral/ below each folder of\n"
               "$XDG_CONFIG_DIRS (default /etc/xdg): one store in /etc/xdg/Fendral serves\n"
               "every operator of a site.\n"
               "\n"
               "See Tarnwick(1).\n")
        .arg(root);
}

QString helpFor(const QStringList& arguments) {
    return batch::wantsBatch(arguments) ? batch::batchHelp() : helpText();
}

std::optional<QString> windowCommandLineFault(const QStringList& arguments) {
    ui::ProgramParser p;
    if (!p.parser.parse(arguments)) {
        // Reached only when parsing fails. The first unknown name that batch::isBatchOption
        // accepts replaces the parser's own error with a pointer to --batch. The names come back
        // without their dashes, hence the "--%1".
        for (const QString& name : p.parser.unknownOptionNames())
            if (batch::isBatchOption(name))
                return QStringLiteral("--%1 goes with --batch (the window asks for it).").arg(name);
        // No unknown name belongs to the batch pass, so the parser's own text explains the fault.
        return p.parser.errorText();
    }
    // Arguments that are no option never make a fault. Each is named on stderr and the window
    // still starts.
    for (const QString& ignored : p.parser.positionalArguments())
        ui::writeText(stderr, QStringLiteral(
                                  "Tarnwick: ignoring the argument '%1' (the window takes none).\n")
                                  .arg(ignored));
    return std::nullopt;
}

}  // namespace app
