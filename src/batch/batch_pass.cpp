/*
 * Parses the window-less command line into Options and runs one pass through the engine behind the
 * caller's batch shell. runBatch loads the settings and refuses early, with the refusal written as
 * a summary, on a settings fault, missing installation settings, a year mismatch or a reversed
 * period. Otherwise it either prints a dry-run report or wraps the shell in StoppingShell and
 * hands runPass a PassContext. That context's launcher runs the second stage to its end and keeps
 * its exit status, which the engine reads back through secondStageStatus. A stop signal is turned
 * into an exit at the next step boundary and logged once.
 */
#include "batch/batch_pass.h"

#include <QCommandLineParser>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <tuple>

#include "engine/archive_engine.h"
#include "engine/dry_run.h"
#include "engine/messages.h"
#include "engine/pass_summary.h"
#include "engine/period.h"
#include "platform/process/stop_signals.h"
#include "platform/store/settings_store.h"
#include "settings/settings.h"

namespace batch {
namespace {

// A date option's value: yyyymmdd of a day that exists, or the error naming what is wrong.
std::variant<int, QString> dateOption(const QString& name, const QString& text) {
    bool ok = false;
    // toInt alone would accept text that is not eight plain digits, so the length and
    // first-character checks follow; e.g. "+2024010" is eight characters and converts, but its '+'
    // fails the digit test.
    const int ymd = text.toInt(&ok);
    if (!ok || text.size() != 8 || !text.front().isDigit())
        return QStringLiteral("--%1 needs a date as YYYYMMDD, not '%2'").arg(name, text);
    // A well-formed number that isCalendarDate rejects gets its own message, so the operator can
    // tell a mistyped format from a day that does not exist.
    if (!engine::isCalendarDate(ymd))
        return QStringLiteral("--%1: %2 is not a date that exists").arg(name, text);
    return ymd;
}

// Whether the store holds any setting of the installation's [DIR] section.
bool holdsInstallation(const store::SettingsStore& store, const QString& application) {
    static const char* const keys[] = {"AppPath", "SysDir", "HenDir", "HenDB",
                                       "HenDB2",  "HenDB4", "PdfDir"};
    // The sentinel is passed as read's default, so a result other than it counts as the key being
    // held.
    const std::string none(1, '\0');
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* key) {
        // any_of stops at the first key found; a single held key among the seven is enough for the
        // installation to count as present.
        return store.read(application.toStdString(), "DIR", key, none) != none;
    });
}

QString noSettingsMessage(const store::SettingsStore& store, const QString& application) {
    const QString file =
        QString::fromStdString((store.root() / (application.toStdString() + ".ini")).string());
    return QStringLiteral(
               "製品の設定が見つかりません。何も保存しません。\r\n"
               "　設定ファイル %1 の [DIR] (AppPath, HenDir など) を読めませんでした。")
        .arg(file);
}

// A stop signal received meanwhile is passed on to the second stage, and waited for.
int runQProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Forwarded channels let the second stage write straight to this process's stdout and stderr,
    // so its progress and summary appear in the pass's own output.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // -1 is the "could not be started" value the Environment contract documents; the launcher in
    // runBatch uses it to leave the second stage's status unset.
    if (!process.waitForStarted(-1)) return -1;
    // While the child runs, a stop signal received here is passed on to its pid; forwarding is
    // switched off again with 0 once it has finished.
    process::forwardStopTo(static_cast<pid_t>(process.processId()));
    process.waitForFinished(-1);
    process::forwardStopTo(0);
    // A crash or kill gives no meaningful exit code, so anything but a normal exit is reported as
    // a failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : ui::kExitFailed;
}

// The pass's shell: the batch shell, and the place where a stop signal ends the pass. It
// stops at a step's first line, before a box and at the end — never inside a step (the
// archiver is cancelled through its own flag and stops at the next of these after it). The
// stop is added to the summary and the log, and the exit status is 128 + the signal.
class StoppingShell final : public ui::ForwardingShell {
  public:
    StoppingShell(ui::Shell& inner, std::function<QString(int)> logStop)
        : ForwardingShell(inner), logStop_(std::move(logStop)) {}

    int msgBox(const QString& text, int style, const QString& title) override {
        stopIfAsked();
        return inner_.msgBox(text, style, title);
    }
    void setProgress(const QString& text) override {
        // Only a change of the step part (text before the first ideographic space) counts as a new
        // step; count updates within the same step never trigger a stop, so a step is not cut off
        // mid-way.
        if (text.section(QStringLiteral("　"), 0, 0) != inner_.progress().section(u'　', 0, 0))
            stopIfAsked();  // a new step begins
        inner_.setProgress(text);
    }
    void setStep(int number, int count, const QString& name) override {
        stopIfAsked();  // a new step begins
        inner_.setStep(number, count, name);
    }
    [[noreturn]] void endNow(int code) override {
        // The code is passed through finalCode, so a stop received before this call still turns
        // the exit status into 128 + signal and is logged.
        inner_.endNow(finalCode(code));
        std::abort();  // endNow does not return; never run
    }

    // The exit status: 128 + the stop signal once one was received (the stop logged).
    int finalCode(int code) {
        const int signal = process::stopSignal();
        if (signal == 0) return code;
        // logged_ keeps the stop line from being logged and appended twice when finalCode runs
        // both from endNow and at the end of runBatch.
        if (!logged_) {
            logged_ = true;
            const QString line = logStop_(signal);
            inner_.appendMessage((inner_.message().isEmpty() ? QString() : QStringLiteral("\r\n")) +
                                 line);
        }
        // E.g. SIGTERM (15) gives 143 and SIGINT (2) gives 130, whatever code the pass reached.
        return 128 + signal;
    }

  private:
    void stopIfAsked() {
        // kExitDone is only a placeholder here: endNow passes it through finalCode, which replaces
        // it with 128 + signal. While stops are held, the check waits for the next boundary.
        if (process::stopSignal() != 0 && !process::stopsHeld()) endNow(ui::kExitDone);
    }

    std::function<QString(int)> logStop_;
    bool logged_ = false;
};

}  // namespace

bool wantsBatch(const QStringList& arguments) {
    // Both spellings are accepted because parseOptions reads single-dash words as long options.
    return arguments.contains(QStringLiteral("--batch")) ||
           arguments.contains(QStringLiteral("-batch"));
}

bool isBatchOption(const QString& name) {
    static const QStringList names = {"batch", "year", "from", "to", "db", "pdf", "yes", "dry-run"};
    return names.contains(name);
}

QString batchHelp() {
    return QStringLiteral(
        "Usage: Tarnwick --batch --year YEAR [--from YYYYMMDD --to YYYYMMDD]\n"
        "                [--db] [--pdf] [--yes] [--dry-run]\n"
        "\n"
        "Runs one pass without the window, as the start button would with the period box\n"
        "ticked:\n"
        "  --year YEAR      the save year (the From date must lie in it)\n"
        "  --from, --to     the period (default 1 January to 31 December of YEAR)\n"
        "  --db             copy the databases into BKUP and cut them down to the period,\n"
        "                   then run Tarnwick2 --batch YEAR and wait for it\n"
        "  --pdf            pack the period's PDF month folders into the year's archive\n"
        "  --yes            answer the program's questions Yes (without it a question\n"
        "                   refuses the pass)\n"
        "  --dry-run        say what would be done, write nothing\n"
        "Progress goes to stderr, the report and summary to stdout.\n"
        "The last line on stdout, 【処理結果】, and the exit status cover Tarnwick2 too.\n"
        "Exit status: 0 done (every archive asked for made and checked), 1 failed\n"
        "(something asked for not saved, also a year with no PDF to pack), 2 refused (no\n"
        "settings store, a question unanswered, a copy in use, another pass running, a\n"
        "wrong period, Tarnwick2 refused), 3 stopped by a database error, 64 a bad\n"
        "command line.\n");
}

std::variant<Options, QString> parseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    // With this mode, "-year 2024" is read like "--year 2024" instead of as the letters y, e, a,
    // r.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption batchOpt(QStringLiteral("batch"));
    const QCommandLineOption year(QStringLiteral("year"), {}, QStringLiteral("YEAR"));
    const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("YYYYMMDD"));
    const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("YYYYMMDD"));
    const QCommandLineOption db(QStringLiteral("db")), pdf(QStringLiteral("pdf"));
    const QCommandLineOption yes(QStringLiteral("yes")), dry(QStringLiteral("dry-run"));
    parser.addOptions({batchOpt, year, from, to, db, pdf, yes, dry});
    // Unknown options and a value-taking option given without a value fail here with the parser's
    // own text, which the caller turns into exit status 64.
    if (!parser.parse(arguments)) return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    Options o;
    bool ok = false;
    const QString yearText = parser.value(year);
    o.year = yearText.toInt(&ok);
    // A missing --year leaves an empty value, whose conversion fails, so it gets the "missing"
    // message rather than the format one; e.g. "24" or "２０２４" get the four-digit message.
    if (!ok || yearText.size() != 4 ||
        !std::all_of(yearText.begin(), yearText.end(), [](QChar c) { return c.isDigit(); }))
        return yearText.isEmpty()
                   ? QStringLiteral("--year YEAR is missing")
                   : QStringLiteral("--year needs a four-digit year, not '%1'").arg(yearText);
    // A lone --from or --to is refused outright rather than paired with a default for the other
    // end.
    if (parser.isSet(from) != parser.isSet(to))
        return QStringLiteral("--from and --to go together");
    if (parser.isSet(from)) {
        // Each tuple holds the option's name for messages, the option and the field it fills, so
        // both dates share one validation path; the first bad date ends the parse.
        for (const auto& [name, option, into] : {std::tuple{QStringLiteral("from"), &from, &o.from},
                                                 std::tuple{QStringLiteral("to"), &to, &o.to}}) {
            const auto date = dateOption(name, parser.value(*option));
            if (const auto* error = std::get_if<QString>(&date)) return *error;
            *into = std::get<int>(date);
        }
    }
    o.databases = parser.isSet(db);
    o.pdfs = parser.isSet(pdf);
    // A pass that saves neither databases nor PDFs would do nothing, so it is a command-line error
    // rather than an empty pass.
    if (!o.databases && !o.pdfs) return QStringLiteral("say what to save: --db, --pdf or both");
    o.yes = parser.isSet(yes);
    o.dryRun = parser.isSet(dry);
    return o;
}

ui::BatchShell::Config shellConfig(bool yes, std::FILE* err) {
    ui::BatchShell::Config config;
    config.program = QStringLiteral("Tarnwick");
    config.yes = yes;
    config.err = err;
    config.terminal = ui::isTerminal(err);
    // EndRefused ends the pass on an unanswered question instead of letting the engine take the
    // missing answer as No and go on.
    config.onRefusal = ui::BatchShell::OnRefusal::EndRefused;
    return config;
}

int runBatch(const Options& options, const Environment& env, ui::BatchShell& inner) {
    const store::SettingsStore store(env.storeRoot, env.siteRoots);
    const settings::Settings settings = settings::Set_Load(store, env.programFolder);
    const engine::Period period = options.from ? engine::Period(*options.from, *options.to)
                                               : engine::Period::wholeYear(options.year);
    // The third field is true because a window-less pass always acts as if the period box were
    // ticked, the slot frmDbBk fills from Chk_Bkup[1].
    const engine::Pass pass{period, options.year, true, options.databases, options.pdfs};
    // A refusal before the pass: the box on stderr, the outcome on stdout.
    const auto refuse = [&](const QString& text, int style = ui::kOkOnly) {
        inner.msgBox(text, style, ui::programTitle());
        engine::PassRecord record{pass};
        record.exitCode = ui::kExitRefused;
        record.failure = text;
        inner.setMessage(engine::summaryLines(record).join(QStringLiteral("\r\n")));
        inner.printSummary();
        return ui::kExitRefused;
    };
    if (!settings.fault.isEmpty()) return refuse(settings.fault, ui::kOkOnly | ui::kExclamation);
    // Without the product's settings every folder would be a default below this program's
    // own folder: a pass there saves nothing of the installation, year after year.
    if (!holdsInstallation(store, settings.SettingsApp))
        return refuse(noSettingsMessage(store, settings.SettingsApp));
    // The same refusals as the start button's.
    if (period.firstYear() != options.year) return refuse(engine::yearMismatchMessage());
    if (period.from() > period.to())
        return refuse(engine::reversedPeriodMessage(period.fromText(), period.toText()));
    // A dry run stops before the file system, the log and StoppingShell are set up, so nothing is
    // written and no stop is turned into 128 + signal.
    if (options.dryRun) {
        const engine::DryRunReport report =
            engine::dryRun(pass, settings, env.programFolder, inner);
        std::fputs((engine::dryRunLines(pass, report).join(u'\n') + u'\n').toUtf8().constData(),
                   stdout);
        std::fflush(stdout);
        // With --db, a copy step that would not end as Done counts as failed even when the report
        // names no failure.
        const bool failed = !report.failure.isEmpty() ||
                            (options.databases && report.copy.outcome != engine::CopyOutcome::Done);
        return failed ? ui::kExitFailed : ui::kExitDone;
    }
    // A file system given by the caller (tests) replaces the real one for the archiver, the log
    // and the layout alike.
    fsys::FileSystem& fs = env.fileSystem ? *env.fileSystem : fsys::realFileSystem();
    const engine::BackupLayout layout = engine::layoutFor(settings, env.programFolder);
    // The stop line is both written to the pass log with status 128 + signal and returned for the
    // summary. The lambda captures layout, fs and period by reference, which live to the end of
    // runBatch.
    StoppingShell stopping(inner, [&](int signal) {
        const QString line =
            QStringLiteral("【処理結果】 中断 (%1 を受けました) 期間 %2～%3 保存年 %4")
                .arg(QLatin1String(process::signalName(signal)), period.fromText(), period.toText())
                .arg(options.year);
        engine::appendToLog(layout, fs, QDateTime::currentDateTime(),
                            engine::logEntry(inner.exeName(), 128 + signal, {line}));
        return line;
    });
    ui::Shell& shell = stopping;
    engine::ArchiveEngine steps(settings, shell, env.programFolder, env.archiver, fs);

    // The second stage runs without a window too, and the pass waits for it: its outcome is
    // part of the pass's.
    const auto runSecond = env.runSecondStage ? env.runSecondStage : runQProcess;
    std::optional<int> secondStatus;
    const engine::Launcher launch = [&](const QString& program, const QStringList& arguments) {
        // The second stage is always given --batch, and --yes only when this pass had it, so it
        // answers questions the same way.
        QStringList args{QStringLiteral("--batch")};
        if (options.yes) args << QStringLiteral("--yes");
        const int code = runSecond(program, args + arguments);
        // A start failure (-1) leaves secondStatus empty and reports false to the engine, so the
        // engine can tell "not started" from any exit status.
        if (code >= 0) secondStatus = code;
        return code >= 0;
    };
    engine::PassContext context{steps,  shell, settings.AppPath, env.programFolder, launch,
                                layout, fs};
    // The engine reads the second stage's status through this after the launch, which lets it fold
    // that status into the pass's outcome.
    context.secondStageStatus = [&] { return secondStatus; };
    // finalCode runs after runPass returns, so a stop received during the last step still yields
    // 128 + signal and its log line.
    const int code = stopping.finalCode(engine::runPass(pass, context));
    // The summary is printed only here on the normal path; an early end through endNow goes
    // through the shell's own end handling instead.
    inner.printSummary();
    return code;
}

}  // namespace batch
