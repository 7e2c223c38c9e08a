// Tarnwick's command line, run as the real program: --help and --version answer and end
// without a display; anything else is refused before the window opens.

#include "common/version.h"
#include "temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    QString out, err;
};

// Runs the program with `arguments`. `display` false: the xcb platform with no display,
// where opening the window system aborts the program; true: the offscreen platform.
ProgramRun runProgram(const QString& program, const QStringList& arguments, bool display,
                      const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               display ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    ProgramRun run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        run.crashed = true;  // still running: the window opened
    }
    run.crashed = run.crashed || p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

ProgramRun runTarnwick(const QStringList& arguments, bool display, const QString& configHome) {
    return runProgram(QStringLiteral(TARNWICK_PROGRAM), arguments, display, configHome);
}

TEST(CommandLine, VersionAnswersWithoutADisplay) {
    testing_support::TempDir home;
    const QString expected =
        QStringLiteral("Tarnwick %1\n").arg(QLatin1String(common::programVersion()));
    for (const char* option : {"--version", "-v", "-version"}) {
        SCOPED_TRACE(option);
        const ProgramRun run =
            runTarnwick({QString::fromLatin1(option)}, false, QString::fromStdString(home.str()));
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, expected);
    }
}

TEST(CommandLine, HelpNamesTheSettingsStoreAndTheSampleWithoutADisplay) {
    testing_support::TempDir home;
    const QString configHome = QString::fromStdString(home.str());
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runTarnwick({QString::fromLatin1(option)}, false, configHome);
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: Tarnwick"))) << run.out.toStdString();
        // The store as it resolves for this user and the site's, and nothing of a source
        // tree: the help is read where only the installed programs are.
        EXPECT_TRUE(run.out.contains(configHome + QStringLiteral("/Fendral")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("KALVO.ini")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("/etc/xdg/Fendral")));
        EXPECT_FALSE(run.out.contains(QStringLiteral("mksample")));
        EXPECT_FALSE(run.out.contains(QStringLiteral("build/")));
        // and the pass without the window, with where its own help is.
        EXPECT_TRUE(run.out.contains(QStringLiteral("Tarnwick --batch --year YEAR")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("(Tarnwick --batch --help)")));
    }
}

TEST(CommandLine, EveryUsageErrorIsOneLineAndExit64WithOrWithoutADisplay) {
    testing_support::TempDir home;
    const QString tarnwick = QStringLiteral(TARNWICK_PROGRAM);
    const QString tarnwick2 = QStringLiteral(TARNWICK2_PROGRAM);
    const struct {
        QString program;
        QStringList arguments;
        const char* error;
    } cases[] = {
        {tarnwick, {"--bogus"}, "Unknown option 'bogus'."},
        {tarnwick, {"-x"}, "Unknown option 'x'."},
        // The window system's own options are passed over, not taken for the program's.
        {tarnwick, {"-reverse", "--bogus"}, "Unknown option 'bogus'."},
        {tarnwick, {"-style", "fusion", "--bogus"}, "Unknown option 'bogus'."},
        // An option of the pass without the window, with --batch forgotten.
        {tarnwick, {"--year", "2024", "--db"}, "--year goes with --batch"},
        {tarnwick, {"--batch", "--year", "2024"}, "say what to save"},
        {tarnwick, {"--batch", "--db"}, "--year YEAR is missing"},
        {tarnwick, {"--batch", "--year", "+123", "--db"}, "four-digit year, not '+123'"},
        {tarnwick, {"--batch", "--year", "2024", "--db", "2024"}, "unexpected argument '2024'"},
        {tarnwick, {"--batch", "--year", "2024", "--db", "--from", "20240101"}, "go together"},
        {tarnwick,
         {"--batch", "--year", "2024", "--db", "--from", "20240231", "--to", "20241231"},
         "--from: 20240231 is not a date that exists"},
        {tarnwick,
         {"--batch", "--year", "2024", "--db", "--from", "20240101", "--to", "2024-12-31"},
         "--to needs a date as YYYYMMDD, not '2024-12-31'"},
        {tarnwick, {"--batch", "--year", "2024", "--pdf", "--bogus"}, "Unknown option 'bogus'."},
        {tarnwick2, {}, "the save year is missing"},
        {tarnwick2, {"--frobnicate", "2024"}, "Unknown option 'frobnicate'."},
        {tarnwick2, {"-platform", "offscreen", "2024", "2025"}, "unexpected argument '2025'"},
        {tarnwick2, {"2024", "--wait", "soon"}, "--wait takes a number of seconds"},
        {tarnwick2, {"--yes", "2024"}, "--yes goes only with --batch"},
        {tarnwick2, {"--batch", "24"}, "four digits"},
    };
    for (const bool display : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((c.arguments.join(u' ') + (display ? " (display)" : " (no display)"))
                             .toStdString());
            const ProgramRun run =
                runProgram(c.program, c.arguments, display, QString::fromStdString(home.str()));
            ASSERT_FALSE(run.crashed) << run.err.toStdString();
            EXPECT_EQ(run.exitCode, 64);
            EXPECT_TRUE(run.out.isEmpty());
            const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 2) << run.err.toStdString();  // the reason, and --help
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.error))) << run.err.toStdString();
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Try '")));
        }
    }
}

// A right command line of the window, with no display to open it on: one line saying so and
// how to run without the window, never the window system's abort.
TEST(CommandLine, TheWindowWithoutADisplayIsToldSoInsteadOfAborting) {
    testing_support::TempDir home;
    const struct {
        QString program;
        QStringList arguments;
        const char* hint;
    } cases[] = {
        {QStringLiteral(TARNWICK_PROGRAM), {}, "Tarnwick --batch --year YEAR"},
        {QStringLiteral(TARNWICK_PROGRAM), {"2024"}, "Tarnwick --batch --year YEAR"},
        {QStringLiteral(TARNWICK2_PROGRAM), {"2024"}, "Tarnwick2 --batch YEAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ProgramRun run =
            runProgram(c.program, c.arguments, false, QString::fromStdString(home.str()));
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("no display"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.hint))) << run.err.toStdString();
    }
}

TEST(CommandLine, HelpAndVersionAnswerAnywhereOnTheLine) {
    testing_support::TempDir home;
    const QString configHome = QString::fromStdString(home.str());
    const ProgramRun version =
        runTarnwick({"--batch", "--year", "2024", "--version"}, false, configHome);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("Tarnwick %1\n").arg(common::programVersion()));
    const ProgramRun batchHelp =
        runTarnwick({"--year", "x", "--batch", "--help"}, false, configHome);
    EXPECT_EQ(batchHelp.exitCode, 0);
    EXPECT_TRUE(batchHelp.out.startsWith(QStringLiteral("Usage: Tarnwick --batch")));
    const ProgramRun stage2 = runProgram(QStringLiteral(TARNWICK2_PROGRAM),
                                         {"--batch", "2024", "--version"}, false, configHome);
    EXPECT_EQ(stage2.exitCode, 0);
    EXPECT_TRUE(stage2.out.startsWith(QStringLiteral("Tarnwick2 ")));
}

TEST(CommandLine, TheWindowPassesOverArgumentsALauncherAdds) {
    // A launcher may hand the window a file or a year; it is named on stderr and passed over.
    testing_support::TempDir home;
    const ProgramRun run =
        runTarnwick({"2024", "--bogus"}, false, QString::fromStdString(home.str()));
    EXPECT_EQ(run.exitCode, 64);  // a malformed option is still refused
    EXPECT_FALSE(run.err.contains(QStringLiteral("ignoring")));
    // Without a display the window cannot open: that it got past the command line shows in
    // the window system's own complaint, not in a refusal of ours.
    const ProgramRun ignored = runTarnwick({"2024"}, false, QString::fromStdString(home.str()));
    EXPECT_TRUE(ignored.err.contains(
        QStringLiteral("Tarnwick: ignoring the argument '2024' (the window takes none).")))
        << ignored.err.toStdString();
    EXPECT_FALSE(ignored.err.contains(QStringLiteral("Try 'Tarnwick --help'")));
}

}  // namespace
