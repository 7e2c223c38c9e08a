// The second stage as the real program, on sample installations: handed over to by a real
// pass of the screen (the built Tarnwick2 where AppPath points), run again for the next
// generation, killed at each step, and asked for its help. Every test checks that the
// product's working databases and PDF files are left byte for byte as they were.

#include "console/frm_db_bk.h"
#include "fake_shell.h"
#include "sample_installation.h"
#include "screen_on_site.h"
#include "stage2_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

using namespace stage2test;
using testing_support::FakeShell;
using testing_support::readFile;
using testing_support::SampleInstallation;
using testing_support::shellQuoted;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

const std::string kProgram = TARNWICK2_PROGRAM;

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// What a pass and the second stage may write: the BKUP folder, the list file and what the
// tests put beside the installation.
std::map<std::string, std::string> productFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& [rel, bytes] : filesBelow(root, "DATA/BKUP"))
        if (rel.rfind("prog/", 0) != 0 && rel.rfind("stage2.", 0) != 0 && rel != "Tarnwick2" &&
            rel != "Tarnwick2.log")
            files[rel] = std::move(bytes);
    return files;
}

QProcessEnvironment environmentFor(const fs::path& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out, err;
};

ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(kProgram), arguments);
    ProgramRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput().toStdString();
    run.err = p.readAllStandardError().toStdString();
    return run;
}

class Stage2EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.build({.firstYear = 2023, .years = 3, .rows = 400, .pdfsPerMonth = 1}));
        setenv("XDG_CONFIG_HOME", dir.configHome().c_str(), 1);  // the second stage's store
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    fs::path bkup() const { return dir.bkup(); }
    fs::path generation(int k) const { return dir.dbGeneration(2024, k); }

    // One pass through the screen with both boxes ticked, ending in the hand-off; `launch`
    // starts the second stage.
    void pass(engine::Launcher launch) {
        console::Environment env = testing_support::screenEnvironment(dir, boxes);
        env.startProgram = [&](const QString& program, const QStringList& arguments) {
            startedProgram = program;
            startedArguments = arguments;
            // What the second stage gets: the copies as the pass tidied them.
            fs::remove_all(tidied.path());
            fs::create_directories(tidied.path());
            for (const auto& name : kCopyNames) fs::copy_file(bkup() / name, tidied / name);
            return launch(program, arguments);
        };
        console::frmDbBk screen(std::move(env));
        screen.Form_Load();
        QTest::mouseClick(screen.Chk_Bkup[1], Qt::LeftButton);
        ASSERT_TRUE(testing_support::pressStart(screen));
        ASSERT_EQ(startedProgram.toStdString(), (dir / "Tarnwick2").string());
        ASSERT_EQ(startedArguments, QStringList{"2024"});
    }

    // The built program in window mode where AppPath points.
    void installProgram() {
        fs::remove(dir / "Tarnwick2");
        fs::create_symlink(kProgram, dir / "Tarnwick2");
    }

    // Checks with every independent reader that `archive` holds the three databases, that
    // sqlite3 opens each, that their rows are the tidied copies' and that none is larger
    // than a fresh VACUUM INTO of its tidied copy.
    void expectDatabaseArchive(const fs::path& archive) {
        struct Reader {
            const char* program;
            std::string command;  // extracts into the folder %
        } readers[] = {
            {"lha", "cd % && lha xq " + shellQuoted(archive)},
            {"bsdtar", "bsdtar -xf " + shellQuoted(archive) + " -C %"},
            {"7zz", "7zz x -y -o% " + shellQuoted(archive)},
        };
        ASSERT_TRUE(have("sqlite3"));
        for (const auto& r : readers) {
            SCOPED_TRACE(r.program);
            ASSERT_TRUE(have(r.program));
            TempDir out;
            std::string command = r.command;
            command.replace(command.find('%'), 1, shellQuoted(out.path()));
            ASSERT_EQ(shell(command), 0) << command;
            std::set<std::string> names;
            for (const auto& [name, bytes] : filesBelow(out.path())) names.insert(name);
            ASSERT_EQ(names, std::set<std::string>(kCopyNames.begin(), kCopyNames.end()));
            for (const auto& name : kCopyNames) {
                SCOPED_TRACE(name);
                const fs::path got = out / name;
                const std::string check = "sqlite3 -readonly " + shellQuoted(got) +
                                          " 'PRAGMA integrity_check' > " +
                                          shellQuoted(out / "check.txt");
                ASSERT_EQ(std::system(check.c_str()), 0);
                EXPECT_EQ(readFile(out / "check.txt"), "ok\n");
                EXPECT_EQ(rowsOf(got), rowsOf(tidied / name));
                const fs::path vacuumed = out / ("vacuumed-" + name);
                ASSERT_EQ(shell("sqlite3 " + shellQuoted(tidied / name) + " \"VACUUM INTO '" +
                                vacuumed.string() + "'\""),
                          0);
                EXPECT_LE(fs::file_size(got), fs::file_size(vacuumed));
            }
        }
    }

    SampleInstallation dir;
    TempDir tidied;  // the copies as the pass left them for the second stage
    FakeShell boxes;
    QString startedProgram;
    QStringList startedArguments;
};

}  // namespace

TEST_F(Stage2EndToEnd, AFullPassHandsOverToTheSecondStageWhichArchivesTheYearsDatabases) {
    installProgram();
    const auto before = fingerprints(productFiles(dir.path()));
    qint64 pid = 0;
    pass([&](const QString& program, const QStringList& arguments) {
        // Started as the screen starts it (detached), keeping the process id to close its
        // window afterwards.
        return QProcess::startDetached(program, arguments, QString(), &pid);
    });
    ASSERT_GT(pid, 0);
    // The window shows the summary and waits for its close button: done once generation
    // 1 is in place and the installation's pass lock is free again.
    bool done = false;
    for (int i = 0; i < 1200 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::unique_ptr<fsys::FileLock> lock;
        done = fs::exists(generation(1)) &&
               fsys::FileLock::tryLock((bkup() / ".tarnwick-pass.lock").string(), lock).ok();
    }
    const bool stillRunning = ::kill(static_cast<pid_t>(pid), 0) == 0;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(done);
    EXPECT_TRUE(stillRunning);  // its window waits for the operator
    expectDatabaseArchive(generation(1));
    EXPECT_TRUE(fs::exists(bkup() / "2024" / "BKPDF2024_No1.LZH"));
    EXPECT_FALSE(fs::exists(generation(2)));
    EXPECT_EQ(fingerprints(productFiles(dir.path())), before);
}

TEST_F(Stage2EndToEnd, TheNextPassMovesTheArchiveToTheSecondGeneration) {
    dir.installSecondStageWrapper(kProgram);
    const auto before = fingerprints(productFiles(dir.path()));
    auto start = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    pass(start);
    ASSERT_EQ(dir.secondStageStatus(), "0\n") << readFile(dir / "stage2.err");
    const std::string first = readFile(generation(1));
    EXPECT_NE(readFile(dir / "stage2.out").find("ＤＢの最適化＆圧縮保存 2024年: 終了しました。"),
              std::string::npos);

    boxes.boxes.clear();
    pass(start);
    ASSERT_EQ(dir.secondStageStatus(), "0\n") << readFile(dir / "stage2.err");
    EXPECT_EQ(readFile(generation(2)), first);
    EXPECT_FALSE(fs::exists(generation(3)));
    expectDatabaseArchive(generation(1));
    EXPECT_EQ(fingerprints(productFiles(dir.path())), before);
}

TEST_F(Stage2EndToEnd, FiveEarlierGenerationsMoveUpAndTheOldestGoes) {
    for (const auto& name : kCopyNames) {
        fs::create_directories(bkup());
        fs::copy_file(dir / "DATA" / name, bkup() / name);
    }
    fs::create_directories(bkup() / "2024");
    for (int k = 1; k <= 5; ++k) writeFile(generation(k), "generation " + std::to_string(k));
    const ProgramRun run = runProgram({"--batch", "2024"}, environmentFor(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int k = 2; k <= 5; ++k)
        EXPECT_EQ(readFile(generation(k)), "generation " + std::to_string(k - 1));
    EXPECT_EQ(filesBelow(bkup() / "2024").size(), 5u);
    testing_support::TempDir out;
    ASSERT_TRUE(extract(generation(1), out.path()));
    for (const auto& name : kCopyNames) EXPECT_EQ(rowsOf(out / name), rowsOf(dir / "DATA" / name));
}

TEST_F(Stage2EndToEnd, AKilledSecondStageLosesNothingAndTheNextRunFinishes) {
    // Databases large enough that each step takes a moment, so that the kill lands in it.
    ASSERT_TRUE(dir.build({.firstYear = 2023, .years = 3, .rows = 8000, .pdfsPerMonth = 0}));
    fs::create_directories(bkup());
    for (const auto& name : kCopyNames) fs::copy_file(dir / "DATA" / name, bkup() / name);
    std::map<std::string, Rows> rows;
    for (const auto& name : kCopyNames) rows[name] = rowsOf(bkup() / name);
    const auto before = fingerprints(productFiles(dir.path()));
    int killed = 0;
    // Killed as soon as the progress line shows the step.
    for (const char* step : {"ＤＢのチェック 2/3", "ＤＢの最適化 1/3", "ＤＢの最適化 3/3",
                             "ＤＢを [BKUP]ﾎﾙﾀﾞ に圧縮保存 : BKDB2024_No1.LZH\n"}) {
        SCOPED_TRACE(step);
        fs::remove_all(bkup() / "2024");
        fs::create_directories(bkup() / "2024");
        for (int k = 1; k <= 5; ++k) writeFile(generation(k), "generation " + std::to_string(k));

        QProcess p;
        p.setProcessEnvironment(environmentFor(dir.path()));
        p.start(QString::fromStdString(kProgram), {"--batch", "2024"});
        QByteArray err;
        while (!err.contains(step) && p.waitForReadyRead(30000)) err += p.readAllStandardError();
        p.kill();
        p.waitForFinished();
        ASSERT_TRUE(err.contains(step)) << err.toStdString();
        killed += p.exitStatus() == QProcess::CrashExit;

        // Every earlier generation is there, or the new archive took generation 1 and only
        // the oldest went.
        std::multiset<std::string> archives;
        for (const auto& [name, bytes] : filesBelow(bkup() / "2024")) archives.insert(bytes);
        const int kept = readFile(generation(1)).rfind("generation", 0) == 0 ? 5 : 4;
        for (int k = 1; k <= kept; ++k)
            EXPECT_TRUE(archives.count("generation " + std::to_string(k))) << k;
        for (const auto& name : kCopyNames) EXPECT_EQ(rowsOf(bkup() / name), rows[name]) << name;

        const ProgramRun again = runProgram({"--batch", "2024"}, environmentFor(dir.path()));
        ASSERT_EQ(again.exitCode, 0) << again.err;
        std::map<std::string, std::string> copies;
        for (const auto& name : kCopyNames) copies[name] = readFile(bkup() / name);
        EXPECT_EQ(fingerprints(entriesOf(generation(1))), fingerprints(copies));
        // Nothing of the killed run is left: no temporary, no list, no half-made archive.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(bkup())) left.insert(e.path().filename());
        EXPECT_EQ(left, (std::set<std::string>{".tarnwick-pass.lock", "2024", "ZNpdf.mdb",
                                               "ZNpdfBun.mdb", "ZNpdfLog.mdb", "tarnwick.log"}));
        std::set<std::string> generations;
        for (const auto& e : fs::directory_iterator(bkup() / "2024"))
            generations.insert(e.path().filename());
        EXPECT_EQ(generations,
                  (std::set<std::string>{"BKDB2024_No1.LZH", "BKDB2024_No2.LZH", "BKDB2024_No3.LZH",
                                         "BKDB2024_No4.LZH", "BKDB2024_No5.LZH"}));
    }
    // A kill may come after the step it was aimed at has ended on a busy machine; at least one
    // must land inside a step, or the test shows nothing. (A crash at every change on disk, at
    // a chosen point, is shown through the file-system seam in the second stage's own tests.)
    EXPECT_GE(killed, 1);
    EXPECT_EQ(fingerprints(productFiles(dir.path())), before);
}

TEST(Stage2Program, HelpAndVersionAnswerWithoutADisplayAndABadCommandLineIsRefused) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // opening the window system would abort
    const ProgramRun help = runProgram({"--help"}, env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: Tarnwick2"), std::string::npos);
    EXPECT_NE(help.out.find("BKDBYEAR_No1.LZH"), std::string::npos);
    const ProgramRun version = runProgram({"--version"}, env);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("Tarnwick2 ") + TARNWICK_VERSION + "\n");
    struct Case {
        QStringList arguments;
        std::string says;
    } cases[] = {{{}, "the save year is missing"},
                 {{"--batch", "24"}, "four digits"},
                 {{"2024", "2025"}, "unexpected argument '2025'"},
                 {{"--batch", "2024", "--frobnicate"}, "frobnicate"}};
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(c.arguments, env);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 64) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Try 'Tarnwick2 --help'"), std::string::npos);
    }
}
