/*
 * Runs the command-line getback modes. It reads the arguments into a FindOptions for a name search
 * or a ReceiptQuery for a receipt search, and rejects bad combinations with a usage message. It
 * then loads the settings to find the BKUP folder and hands off to check, find or findReceipts.
 * Settings are loaded only after the arguments have been accepted, so argument errors never touch
 * the settings store.
 */
#include "getback/get_back.h"

#include "engine/backup_layout.h"
#include "getback/receipts.h"
#include "platform/store/settings_store.h"
#include "settings/settings.h"

namespace getback {
namespace {

// Exit status returned for every argument error, kept apart from the check and find results.
constexpr int kUsage = 64;

int usageError(const QString& why) {
    std::fprintf(stderr,
                 "Tarnwick: %s\n"
                 "usage: Tarnwick --check [--year Y]\n"
                 "       Tarnwick --find PATTERN [-i] [--year Y] [--all-generations] "
                 "[--restore DIR]\n"
                 "       Tarnwick --find [--date yyyymmdd..yyyymmdd] [--amount A..B] "
                 "[--party TEXT] [--year Y] [--restore DIR]\n",
                 why.toLocal8Bit().constData());
    return kUsage;
}

// Accepts exactly four characters that parse as an integer of at least 1900: "2021" passes;
// "1899", "99" and "abcd" give nullopt.
std::optional<int> yearOf(const QString& text) {
    bool ok = false;
    const int y = text.toInt(&ok);
    if (!ok || text.size() != 4 || y < 1900) return std::nullopt;
    return y;
}

}  // namespace

// Resolves the running executable through the Linux /proc link; an empty string if the link cannot
// be read.
QString programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QString() : QString::fromStdString(exe.parent_path().string());
}

// True when either flag appears anywhere in the list, not only first.
bool wantsGetBack(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--check")) ||
           arguments.contains(QStringLiteral("--find"));
}

int runGetBack(const QStringList& arguments, const std::filesystem::path& settingsRoot,
               const QString& programFolder, std::vector<std::filesystem::path> siteRoots) {
    // Both modes are known before the loop, so options that belong only to --find are rejected
    // under --check as not understood.
    const bool checking = arguments.contains(QStringLiteral("--check"));
    if (checking && arguments.contains(QStringLiteral("--find")))
        return usageError(QStringLiteral("--check and --find go separately"));
    std::optional<int> year;
    FindOptions find;
    ReceiptQuery receipts;
    bool havePattern = false, byReceipt = false;
    // Starts at 1, past the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Takes the following argument as this option's value and advances i past it; false when
        // the option is last.
        auto value = [&](QString& into) {
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--check") || a == QLatin1String("--find")) {
            // The word after --find is its pattern only if it does not start with '-', so "--find
            // --year 2021" gives no pattern; a pattern can never begin with '-'.
            if (a == QLatin1String("--find") && i + 1 < arguments.size() &&
                !arguments[i + 1].startsWith(QLatin1Char('-'))) {
                find.pattern = arguments[++i].toStdString();
                havePattern = true;
            }
        } else if (a == QLatin1String("--year")) {
            if (!value(v) || !(year = yearOf(v)))
                return usageError(QStringLiteral("--year wants a four-digit year"));
        } else if (!checking && a == QLatin1String("--date")) {
            if (!value(v) || !parseDateRange(v.toStdString(), receipts))
                return usageError(QStringLiteral("--date wants yyyymmdd..yyyymmdd"));
            byReceipt = true;
        } else if (!checking && a == QLatin1String("--amount")) {
            if (!value(v) || !parseAmountRange(v.toStdString(), receipts))
                return usageError(QStringLiteral("--amount wants a whole number or a range A..B"));
            byReceipt = true;
        } else if (!checking && a == QLatin1String("--party")) {
            if (!value(v) || v.isEmpty())
                return usageError(QStringLiteral("--party wants a name or part of one"));
            receipts.party = v.toStdString();
            byReceipt = true;
        } else if (!checking && a == QLatin1String("-i")) {
            find.foldCase = true;
        } else if (!checking && a == QLatin1String("--all-generations")) {
            find.allGenerations = true;
        } else if (!checking && a == QLatin1String("--restore")) {
            if (!value(v) || v.isEmpty())
                return usageError(QStringLiteral("--restore wants a folder"));
            find.restoreTo = std::filesystem::path(v.toStdString());
        } else {
            return usageError(QStringLiteral("not understood: ") + a);
        }
    }
    // Exactly one of a pattern or receipt filters: both set or neither set is a usage error.
    if (!checking && havePattern == byReceipt)
        return usageError(byReceipt ? QStringLiteral("--find takes a pattern or --date/--amount/"
                                                     "--party, not both")
                                    : QStringLiteral("--find wants a pattern"));
    // Folding case and searching every generation only apply to a pattern search.
    if (byReceipt && (find.foldCase || find.allGenerations))
        return usageError(QStringLiteral("-i and --all-generations go with a pattern"));
    find.year = receipts.year = year;
    receipts.restoreTo = find.restoreTo;

    const settings::Settings settings =
        settings::Set_Load(store::SettingsStore(settingsRoot, std::move(siteRoots)), programFolder);
    if (!settings.fault.isEmpty()) {
        std::fprintf(stderr, "%s\n", settings.fault.toLocal8Bit().constData());
        // A settings fault is printed as the loader worded it and ends with status 2.
        return 2;
    }
    const engine::BackupLayout layout = engine::layoutFor(settings, programFolder);
    const std::filesystem::path bkup(layout.bkupFolderPath());
    // The check runs with its default options.
    if (checking) return check(bkup, year, stdout, stderr);
    return byReceipt ? findReceipts(bkup, receipts, stdout, stderr)
                     : getback::find(bkup, find, stdout, stderr);
}

}  // namespace getback
