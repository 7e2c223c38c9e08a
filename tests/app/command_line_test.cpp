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
ProgramRun runTarnwick(const QStringList& arguments, bool display, const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               display ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARNWICK_PROGRAM), arguments);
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
        // The store as it resolves for this user, and how to get a sample installation.
        EXPECT_TRUE(run.out.contains(configHome + QStringLiteral("/Fendral")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("KALVO.ini")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("mksample --dir DIR")));
        // and the pass without the window, with where its own help is.
        EXPECT_TRUE(run.out.contains(QStringLiteral("Tarnwick --batch --year YEAR")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("(Tarnwick --batch --help)")));
    }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowBeforeTheWindowOpens) {
    testing_support::TempDir home;
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "Unknown option 'bogus'."},
        {{QStringLiteral("-x")}, "Unknown option 'x'."},
        {{QStringLiteral("2024")}, "unexpected argument '2024'."},
        // The window system's own options are taken before the check.
        {{QStringLiteral("-reverse"), QStringLiteral("--bogus")}, "Unknown option 'bogus'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ProgramRun run = runTarnwick(c.arguments, true, QString::fromStdString(home.str()));
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("Tarnwick: ") + QString::fromUtf8(c.error)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Try 'Tarnwick --help'.")));
    }
}

}  // namespace
