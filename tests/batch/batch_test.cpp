// The pass without the window on sample installations: its exit status for each way a pass
// ends, and a dry run that writes nothing and counts what a real pass then does.

#include "batch/batch_pass.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>

#include <sys/stat.h>
#include <algorithm>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/messages.h"
#include "platform/process/stop_signals.h"
#include "sample_installation.h"

#include <sqlite3.h>
#include "faulty_file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::SampleInstallation;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Thrown by the shell's end hook so that a pass which would end the program unwinds back into
// run() instead, carrying the exit status it would have ended with.
struct Ended {
    int code;
};

// Tests with several cases rebuild the installation between cases. They call TearDown, clear err_,
// remove the folder and call SetUp again, so every case starts from the same freshly built files.
class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two sample years from 2023, each with 200 rows and one PDF per month. The cases below
        // all work on the second year, 2024.
        ASSERT_TRUE(dir.build({.firstYear = 2023, .years = 2, .rows = 200, .pdfsPerMonth = 1}));
    }

    // Runs the pass; the exit status, whether it returned or ended the program.
    int run(const std::vector<QString>& args, std::vector<QString>* shown = nullptr) {
        // The options are parsed as the program would see them, with the program name and --batch
        // in front. A parse error fails the test and yields -1, which no expected exit status
        // equals.
        QStringList argv{"Tarnwick", "--batch"};
        for (const QString& a : args) argv << a;
        const auto parsed = batch::parseOptions(argv);
        if (const auto* error = std::get_if<QString>(&parsed)) {
            ADD_FAILURE() << error->toStdString();
            return -1;
        }
        batch::Environment env;
        env.storeRoot = dir.storeRoot();
        env.programFolder = QString::fromStdString(dir.prog().string());
        // The installation's own settings store is replaced only when a case has set storeRoot.
        if (!storeRoot.empty()) env.storeRoot = storeRoot;
        // The second stage is not started as a process here. The call records program and
        // arguments in secondStage, then returns secondStageRunner's status when one is set, else
        // 0.
        env.runSecondStage = [this](const QString& program, const QStringList& arguments) {
            secondStage = program + " " + arguments.join(' ');
            return secondStageRunner ? secondStageRunner(arguments) : 0;
        };
        // adjust runs after every default above is set, so what it changes wins.
        if (adjust) adjust(env);
        // The shell writes its errors to the temporary file from errors() rather than to stderr.
        // Whether questions are answered comes from the parsed --yes.
        ui::BatchShell shell(batch::shellConfig(std::get<batch::Options>(parsed).yes, errors()));
        // Without this hook, a pass that ends the program would end the test program itself.
        shell.endHook = [](int code) { throw Ended{code}; };
        int code = -1;
        try {
            code = batch::runBatch(std::get<batch::Options>(parsed), env, shell);
        } catch (const Ended& e) {
            code = e.code;
        }
        if (shown) *shown = shell.shown();
        return code;
    }
    // Created on first use and reused until TearDown closes it. The case loops then set err_ back
    // to null so the next case opens a new file.
    std::FILE* errors() {
        if (!err_) err_ = std::tmpfile();
        return err_;
    }
    void TearDown() override {
        if (err_) std::fclose(err_);
    }
    // A snapshot of the installation: each path maps to the SHA-1 of its content for regular files
    // and to "dir" otherwise. Two snapshots are equal only when nothing was created, removed or
    // changed.
    std::map<std::string, QByteArray> tree() const {
        std::map<std::string, QByteArray> t;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            t[e.path().string()] =
                e.is_regular_file()
                    ? QCryptographicHash::hash(QByteArray::fromStdString(readFile(e.path())),
                                               QCryptographicHash::Sha1)
                    : "dir";
        return t;
    }

    SampleInstallation dir;
    QString secondStage;
    fs::path storeRoot;  // empty: the installation's own
    std::function<int(const QStringList& arguments)> secondStageRunner;  // empty: exits 0
    std::function<void(batch::Environment&)> adjust;  // changes to the pass's environment
    std::FILE* err_ = nullptr;
};

// Each case starts from a fresh installation, changes it in prepare, and expects the one exit
// status of that way of ending.
TEST_F(BatchTest, TheExitStatusSaysHowThePassEnded) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<QString> args;
        int code;
    } cases[] = {
        {"done, PDFs", [] {}, {"--year", "2024", "--pdf"}, ui::kExitDone},
        {"done, databases handed over", [] {}, {"--year", "2024", "--db"}, ui::kExitDone},
        {"a question without --yes",
         [&] { writeFile(dir / "DATA" / "BKUP" / "2024", "a file where the year folder goes"); },
         {"--year", "2024", "--pdf"},
         ui::kExitRefused},
        {"the From date in another year",
         [] {},
         {"--year", "2024", "--from", "20230101", "--to", "20231231", "--pdf"},
         ui::kExitRefused},
        {"a failed archive",
         [&] {
             // Only the files under the year's PDF folder are removed and its folders stay. With
             // --db as well, the expected status is still failed.
             for (const auto& e : fs::recursive_directory_iterator(dir / "PDF" / "2024"))
                 if (e.is_regular_file()) fs::remove(e.path());
         },
         {"--year", "2024", "--pdf"},
         ui::kExitFailed},
        {"a failed archive although the databases were handed over",
         [&] {
             for (const auto& e : fs::recursive_directory_iterator(dir / "PDF" / "2024"))
                 if (e.is_regular_file()) fs::remove(e.path());
         },
         {"--year", "2024", "--db", "--pdf"},
         ui::kExitFailed},
        {"a database error: the fatal stop",
         [&] {
             // RyoUpLOG in the installation's log database gets an extra column. This is the case
             // expected to end in the fatal stop of a database error.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open((dir / "DATA" / "ZNpdfLog.mdb").c_str(), &db), SQLITE_OK);
             sqlite3_exec(db, "ALTER TABLE RyoUpLOG ADD COLUMN extra TEXT", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
         },
         {"--year", "2024", "--db"},
         ui::kExitFatal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the previous case's error file before the installation is rebuilt.
        TearDown();
        err_ = nullptr;
        fs::remove_all(dir.path());
        SetUp();
        c.prepare();
        EXPECT_EQ(run(c.args), c.code);
    }
}

// The dry run and the real pass run one after the other on the same installation, so the real
// pass's summary can be checked against the dry run's counts.
TEST_F(BatchTest, ADryRunWritesNothingAndCountsWhatARealPassDoes) {
    const auto before = tree();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"--year", "2024", "--db", "--pdf", "--dry-run"}), ui::kExitDone);
    const std::string dry = testing::internal::GetCapturedStdout();
    // The dry run must leave every file and folder as it was, and must not start the second stage.
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(secondStage.isEmpty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"--year", "2024", "--db", "--pdf"}), ui::kExitDone);
    const std::string real = testing::internal::GetCapturedStdout();
    // The real pass starts Tarnwick2 from the installation folder with --batch and the year.
    EXPECT_EQ(secondStage, QString::fromStdString((dir / "Tarnwick2").string()) + " --batch 2024");
    // Every table's "kept / deleted" line of the dry run is in the real pass's summary.
    int tables = 0;
    // Each dry-run line starting with "ＤＢ: " stands for one table. Its text after that
    // four-character prefix must appear in the real summary, behind a full-width space.
    for (const QString& line : QString::fromStdString(dry).split('\n')) {
        if (!line.startsWith("ＤＢ: ")) continue;
        ++tables;
        EXPECT_TRUE(QString::fromStdString(real).contains("　" + line.mid(4)))
            << line.toStdString();
    }
    // Eight such lines, one per table.
    EXPECT_EQ(tables, 8);
    // The file count is the text between "ＰＤＦ: " and " ファイル" in the dry run's output. The real
    // summary must show that number on its 2024 line.
    const QString files =
        QString::fromStdString(dry).section("ＰＤＦ: ", 1).section(" ファイル", 0, 0);
    EXPECT_TRUE(QString::fromStdString(real).contains("　2024年: " + files + " ファイル ")) << real;
}

// The built second stage on the installation, as the pass starts it, its output where the
// pass's goes.
int runTarnwick2(const fs::path& installation, const QStringList& arguments) {
    // Runs the built second stage with its settings under the installation's config folder and its
    // output forwarded. Returns -1 when it cannot start, 1 when it does not exit normally, else
    // its exit code.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((installation / "config").string()));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(TARNWICK2_PROGRAM), arguments);
    if (!p.waitForStarted(-1)) return -1;
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
}

// Runs the SQL on the database file. The test fails with SQLite's message when the open or the
// statement does not succeed.
void execute(const fs::path& database, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each case checks the last 【処理結果】 or 【確認のみ】 line on stdout, further texts on stdout, and the log
// in the BKUP folder. betweenStages changes the copies after the first stage and then runs the
// real Tarnwick2 on them.
TEST_F(BatchTest, OneOutcomeCoversBothProgramsOnStdoutAndInTheLog) {
    const fs::path bkup = dir / "DATA" / "BKUP";
    struct Case {
        const char* name;
        std::function<void()> prepare;        // before the pass
        std::function<void()> betweenStages;  // once the copies are made (null: no second stage)
        std::vector<QString> args;
        int code;
        QString outcome;        // the last 【処理結果】 line starts so
        QStringList stdoutHas;  // besides
        QStringList logHas;     // empty: no log at all
    } cases[] = {
        {"Tarnwick2 done",
         [] {},
         [] {},
         {"--year", "2024", "--db", "--pdf"},
         ui::kExitDone,
         "【処理結果】 終了",
         {"ＤＢの最適化＆圧縮保存 2024年: 終了しました。"},
         {"―― Tarnwick2 ", "終了 (終了コード 0)", "圧縮保存ファイル: ", "BKDB2024_No1.LZH",
          "ZNpdf.mdb: ", "Tarnwick2: 終了 (終了コード 0)"}},
        {"Tarnwick2 refused: the copies hold no row of the year",
         [] {},
         [&] { execute(bkup / "ZNpdf.mdb", "DELETE FROM 領収書; DELETE FROM 発行領収書;"); },
         {"--year", "2024", "--db"},
         ui::kExitRefused,
         "【処理結果】 中止 (処理できません)",
         {"ＤＢの最適化＆圧縮保存 2024年: 中止しました。"},
         {"―― Tarnwick2 ", "中止 (処理できません) (終了コード 2)",
          "Tarnwick2: 中止 (処理できません) (終了コード 2)"}},
        {"Tarnwick2 failed: a damaged copy",
         [] {},
         [&] { writeFile(bkup / "ZNpdfBun.mdb", "not a database"); },
         {"--year", "2024", "--db"},
         ui::kExitFailed,
         "【処理結果】 失敗",
         {"ZNpdfBun.mdb"},
         {"―― Tarnwick2 ", "失敗 (終了コード 1)", "ZNpdfBun.mdb",
          "Tarnwick2: 失敗 (終了コード 1)"}},
        {"no settings store",
         [&] { storeRoot = dir / "nowhere"; },
         nullptr,
         {"--year", "2024", "--db", "--pdf"},
         ui::kExitRefused,
         "【処理結果】 中止 (処理できません)",
         {"製品の設定が見つかりません。", (dir / "nowhere" / "FendralM.ini").c_str()},
         {}},
        {"a year without PDFs",
         [&] { fs::remove_all(dir / "PDF" / "2024"); },
         nullptr,
         {"--year", "2024", "--pdf"},
         ui::kExitFailed,
         "【処理結果】 失敗",
         {"2024 年のフォルダがありません"},
         {"―― Tarnwick ", "失敗 (終了コード 1)", "2024 年のフォルダがありません"}},
        {"a dry run on a wrong store",
         [&] { storeRoot = dir / "nowhere"; },
         nullptr,
         {"--year", "2024", "--pdf", "--dry-run"},
         ui::kExitRefused,
         "【処理結果】 中止 (処理できません)",
         {"製品の設定が見つかりません。"},
         {}},
        {"a dry run on a year without PDFs",
         [&] { fs::remove_all(dir / "PDF" / "2024"); },
         nullptr,
         {"--year", "2024", "--pdf", "--dry-run"},
         ui::kExitFailed,
         "【確認のみ】",
         {"理由: ＰＤＦフォルダ"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        err_ = nullptr;
        // Cleared so a case that pointed the pass at another store does not carry it into the next
        // case.
        storeRoot.clear();
        fs::remove_all(dir.path());
        SetUp();
        c.prepare();
        const auto before = tree();
        // Reset so a case without a second stage never calls the previous case's runner, which
        // holds that case by reference.
        secondStageRunner = nullptr;
        if (c.betweenStages)
            secondStageRunner = [&](const QStringList& arguments) {
                // The copies exist by this point, because the runner is called only when the pass
                // starts the second stage.
                c.betweenStages();
                return runTarnwick2(dir.path(), arguments);
            };
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(c.args), c.code);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        // Searching from the end means the outcome checked is the last such line, not an earlier
        // one.
        const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const QString& l) {
            return l.startsWith("【処理結果】") || l.startsWith("【確認のみ】");
        });
        ASSERT_NE(last, lines.rend()) << out.toStdString();
        EXPECT_TRUE(last->startsWith(c.outcome)) << out.toStdString();
        for (const QString& part : c.stdoutHas)
            EXPECT_TRUE(out.contains(part)) << part.toStdString() << "\n" << out.toStdString();
        const fs::path log = bkup / "tarnwick.log";
        // When no log text is expected, no log may exist at all. For the cases whose name mentions
        // the store, the whole tree must also be unchanged.
        if (c.logHas.isEmpty()) {
            EXPECT_FALSE(fs::exists(log));
            if (std::string(c.name).find("store") != std::string::npos) {
                EXPECT_EQ(tree(), before);
            }
            continue;
        }
        const QString logged = QString::fromStdString(readFile(log));
        for (const QString& part : c.logHas)
            EXPECT_TRUE(logged.contains(part)) << part.toStdString() << "\n"
                                               << logged.toStdString();
        // The first stage's entry comes last and carries the outcome of both.
        const QString lastEntry = logged.section(QStringLiteral("―― Tarnwick "), -1);
        // section with -1 takes the text after the last "―― Tarnwick " heading. The second stage's
        // "―― Tarnwick2 " heading does not match it, because a digit follows the name instead of a
        // space.
        EXPECT_TRUE(lastEntry.contains(c.outcome)) << logged.toStdString();
    }
}

// A stop signal at each step: the pass stops at the next safe point, the second stage is
// waited for, nothing new is taken for an archive, the stop is logged, and the exit status is
// 128 + the signal.
TEST_F(BatchTest, AStopSignalEndsThePassAtTheNextSafePointWith128PlusItsNumber) {
    enum class Step { Copy, Archive, SecondStage };
    struct Case {
        const char* name;
        Step step;
        bool secondStageRuns;
    };
    const Case steps[] = {
        {"during the database copy", Step::Copy, false},
        {"while the archiver packs", Step::Archive, false},
        {"while the second stage runs", Step::SecondStage, true},
    };
    // Installed once for all nine runs. resetStopSignal clears the recorded stop before each run
    // and again after the last one.
    process::installStopSignals();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const Case& c : steps) {
            SCOPED_TRACE(std::string(c.name) + " " + process::signalName(signal));
            TearDown();
            err_ = nullptr;
            fs::remove_all(dir.path());
            SetUp();
            secondStage.clear();
            process::resetStopSignal();
            fsys::FaultyFileSystem raising;
            bool cancelSeen = false;
            adjust = [&](batch::Environment& env) {
                env.fileSystem = &raising;
                // Raises the signal at the first file creation seen while no stop is recorded yet.
                // The hook returns 0 for every operation.
                if (c.step == Step::Copy)
                    raising.refuse = [&](fsys::Op op, const std::string&) {
                        if (op == fsys::Op::Create && process::stopSignal() == 0) ::raise(signal);
                        return 0;
                    };
                // Raises the signal before packing, records whether the cancel flag handed to the
                // archiver is already set, then runs the default archiver.
                if (c.step == Step::Archive)
                    env.archiver = [&](const std::string& line, const lha::RunOptions& o) {
                        ::raise(signal);
                        cancelSeen = o.cancel && o.cancel->load();
                        return engine::defaultArchiver()(line, o);
                    };
                // Records that the second stage was started, raises the signal, and returns 128 +
                // the signal as a stopped stage would.
                if (c.step == Step::SecondStage)
                    env.runSecondStage = [&](const QString& program, const QStringList&) {
                        secondStage = program;
                        ::raise(signal);  // as passed on to it; it stops and is waited for
                        return 128 + signal;
                    };
            };
            const auto gens = dir / "DATA" / "BKUP" / "2024";
            testing::internal::CaptureStdout();
            EXPECT_EQ(run({"--year", "2024", "--db", "--pdf"}), 128 + signal);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string stopped = std::string("中断 (") + process::signalName(signal);
            EXPECT_NE(out.find(stopped), std::string::npos) << out;
            // The stop must be written to the log in the BKUP folder as well as to stdout.
            EXPECT_NE(readFile(dir / "DATA" / "BKUP" / "tarnwick.log").find(stopped),
                      std::string::npos);
            EXPECT_EQ(!secondStage.isEmpty(), c.secondStageRuns);
            if (c.step == Step::Archive) {
                EXPECT_TRUE(cancelSeen);
            }
            // When the stop comes before the second stage, no PDF archive of 2024 may have been
            // written to the year's folder.
            if (c.step != Step::SecondStage) {
                EXPECT_FALSE(fs::exists(gens / "BKPDF2024_No1.LZH"));
            }
        }
    }
    process::resetStopSignal();
    adjust = nullptr;
}

// Whatever lies at the log's name that is not a log of ours is moved aside and named; its
// content never reaches the new log, and a FIFO there never holds the pass.
TEST_F(BatchTest, ALinkOrAFifoAtTheLogsNameIsMovedAsideAndNamed) {
    const fs::path log = dir / "DATA" / "BKUP" / "tarnwick.log";
    // Two rounds: first a symbolic link to a secret file, then a FIFO, each at the log's name.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to a secret");
        fs::create_directories(log.parent_path());
        // Removes whatever the previous round left at the log's name.
        fs::remove(log);
        writeFile(dir / "secret", "not for the log\n");
        if (fifo)
            ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        else
            fs::create_symlink(dir / "secret", log);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run({"--year", "2024", "--pdf"}), ui::kExitDone);
        const std::string out = testing::internal::GetCapturedStdout();
        // The pass names the moved-aside file on stdout; its name is the log's path followed by
        // ".aside-".
        EXPECT_NE(out.find(log.string() + ".aside-"), std::string::npos) << out;
        // symlink_status does not follow links, so this checks that a regular file, not a link or
        // FIFO, now stands at the log's name.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
        EXPECT_EQ(readFile(log).find("not for the log"), std::string::npos);
        EXPECT_NE(readFile(log).find("【処理結果】"), std::string::npos);
        // The link's target must keep its content unchanged.
        EXPECT_EQ(readFile(dir / "secret"), "not for the log\n");
        // Removes the moved-aside files so the next round and later tests start without them.
        for (const auto& e : fs::directory_iterator(log.parent_path()))
            if (e.path().filename().string().rfind("tarnwick.log.aside-", 0) == 0)
                fs::remove(e.path());
    }
}

}  // namespace
