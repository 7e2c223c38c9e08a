// The window-less run: nobody answers its questions, progress goes to stderr and the
// summary to stdout.

#include "stage2/batch.h"
#include "stage2/texts.h"
#include "stage2_fixture.h"

#include "captured_stream.h"
#include "faulty_file_system.h"
#include "platform/db/dao_engine.h"
#include "platform/process/stop_signals.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <cstdio>

using namespace stage2test;

namespace {

using Captured = testing_support::CapturedStream;
using testing_support::readFile;

}  // namespace

TEST(Stage2Batch, AQuestionIsAnsweredYesOnlyWithYesAndRefusedOtherwise) {
    struct Case {
        int style;
        bool yes;
        int answer;
    } cases[] = {
        {ui::kOkOnly, false, ui::kAnswerOk},
        {ui::kYesNo | ui::kDefaultButton2, false, ui::kAnswerNo},
        {ui::kYesNo, true, ui::kAnswerYes},
        {ui::kYesNoCancel | ui::kDefaultButton2, false, ui::kAnswerCancel},
        {ui::kYesNoCancel, true, ui::kAnswerYes},
        {ui::kOkCancel, false, ui::kAnswerCancel},
        {ui::kOkCancel, true, ui::kAnswerOk},
    };
    for (const Case& c : cases) {
        // Tags a failing row with its style number, since the flags alone do not say which row
        // failed.
        SCOPED_TRACE(c.style);
        EXPECT_EQ(ui::unattendedAnswer(c.style, c.yes), c.answer);
    }
}

// Each case pairs a button style with whether --yes was given. Without --yes the refusal is the
// style's own negative answer: No when the box has no Cancel, Cancel when it has one. An OK-only
// box is answered Ok either way, because it asks nothing.
TEST(Stage2Batch, ProgressIsOneLineEachOrRewrittenInPlaceOnATerminal) {
    // Runs once writing to a plain stream and once treated as a terminal; the last argument of
    // shellConfig picks which.
    for (const bool terminal : {false, true}) {
        Captured err;
        ui::BatchShell shell(stage2::shellConfig(false, err.file, terminal));
        shell.setProgress("one");
        // The repeated "one" is expected only once in both modes, so an unchanged progress text is
        // not written again.
        shell.setProgress("one");
        shell.setProgress("two");
        // With no window and no --yes, a Yes/No box is answered No. Its text goes to stderr with
        // "\r\n" turned into "\n", followed by the refusal line.
        EXPECT_EQ(shell.msgBox("a\r\nb", ui::kYesNo, "T"), ui::kAnswerNo);
        // Off a terminal each progress line carries its time of day.
        const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d (one|two)");
        EXPECT_EQ(std::regex_search(err.text(), stamp), !terminal) << err.text();
        const std::string text =
            terminal ? err.text() : std::regex_replace(err.text(), stamp, "$1$2");
        // On a terminal each progress text starts with "\r" and ends with "\x1b[K", which clears
        // the rest of the line. The box then opens on a fresh line.
        EXPECT_EQ(text, terminal ? "\rone\x1b[K\rtwo\x1b[K\nT: a\nb\n  -> refused: no question "
                                   "is asked without a window; --yes answers Yes\n"
                                 : "one\ntwo\nT: a\nb\n  -> refused: no question is asked "
                                   "without a window; --yes answers Yes\n");
    }
}

TEST(Stage2Batch, CopiesOfAnotherYearAreRefusedUnlessYesAndTheSummaryGoesToStdout) {
    // The installation's copies are of 2023 while the request asks for 2024, so the run has a
    // question to answer.
    Installation inst(2023);
    stage2::Request request;
    request.year = 2024;
    // A zero wait means the run does not wait for copies to be let go.
    request.wait = std::chrono::milliseconds(0);
    {
        Captured out, err;
        // The third argument stands for --yes; false gets the question refused and the run ends as
        // refused.
        EXPECT_EQ(stage2::runBatch(request, inst.settings(), false, out.file, err.file, false),
                  ui::kExitRefused);
        EXPECT_EQ(out.text().substr(0, out.text().find('\n')),
                  "ＤＢの最適化＆圧縮保存 2024年: 中止しました。");
        EXPECT_NE(err.text().find("--yes answers Yes"), std::string::npos) << err.text();
        // A refused run leaves no generation 1 behind.
        EXPECT_FALSE(fs::exists(inst.generation(2024, 1)));
    }
    Captured out, err;
    EXPECT_EQ(stage2::runBatch(request, inst.settings(), true, out.file, err.file, false),
              ui::kExitDone);
    EXPECT_NE(out.text().find("圧縮保存ファイル: " + inst.generation(2024, 1).string()),
              std::string::npos)
        << out.text();
    // The third of three compactions, for ZNpdfBun.mdb, shows that every copy was compacted before
    // the archive was made.
    EXPECT_NE(err.text().find(stage2::compactProgress(3, 3, "ZNpdfBun.mdb").toStdString()),
              std::string::npos)
        << err.text();
    EXPECT_TRUE(fs::exists(inst.generation(2024, 1)));
}

// A stop signal at each step of the window-less run: it stops at the next safe point (the
// step under way ends first, a pack is cancelled, a made archive is not moved in), every
// generation and copy is as it was, the stop is in the summary and the log, and the exit
// status is 128 + the signal.
TEST(Stage2Batch, AStopSignalEndsTheRunAtTheNextSafePointWith128PlusItsNumber) {
    // Where the signal arrives: during the wait, at the checks, at the compactions, while packing,
    // or at the move into the year folder.
    enum class At { Wait, Check, Compact, Pack, Move };
    struct Step {
        const char* name;
        At at;
        QString reached, notReached;  // progress shown before the stop, and never shown
    };
    // Pack and Move both come after the archive step has started, so its progress line is what
    // they must have shown.
    const QString archive = stage2::archiveProgress("BKDB2024_No1.LZH");
    const Step steps[] = {
        {"while it waits for a copy", At::Wait, {}, stage2::checkProgress(1, 3, "ZNpdf.mdb")},
        {"between two checks", At::Check, stage2::checkProgress(1, 3, "ZNpdf.mdb"),
         stage2::checkProgress(2, 3, "ZNpdfLog.mdb")},
        {"between two compactions", At::Compact, stage2::compactProgress(1, 3, "ZNpdf.mdb"),
         stage2::compactProgress(2, 3, "ZNpdfLog.mdb")},
        {"while the archiver packs", At::Pack, archive, {}},
        {"before the generation move", At::Move, archive, {}},
    };
    // Raises the signal once, at the step's first change on disk or look at a copy.
    struct Raising final : fsys::FaultyFileSystem {
        Raising() : FaultyFileSystem(unsyncedFileSystem()) {}
        std::function<bool(const char* op, const std::string& path)> when;
        int signal = 0;
        void maybe(const char* op, const std::string& path) {
            // A signal is raised only while none has been recorded yet, so each run gets exactly
            // one.
            if (process::stopSignal() == 0 && when && when(op, path)) ::raise(signal);
        }
        fsys::Status create(const std::string& path, std::unique_ptr<fsys::WritableFile>& out,
                            unsigned mode) override {
            maybe("create", path);
            return FaultyFileSystem::create(path, out, mode);
        }
        fsys::Status rename(const std::string& from, const std::string& to) override {
            // The hook fires after the rename has happened, so the stop has to be caught at the
            // run's next safe point.
            fsys::Status s = FaultyFileSystem::rename(from, to);
            maybe("renamed to", to);
            return s;
        }
        fsys::Info info(const std::string& path) override {
            maybe("info", path);
            return FaultyFileSystem::info(path);
        }
    };
    // The tests expect an exit status rather than a dead process, so the handlers must be in place
    // before any raise or kill.
    process::installStopSignals();
    // Three signals times five steps gives fifteen runs, each on a fresh installation.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + " " + process::signalName(signal));
            // Clears the stop left by the previous run; otherwise maybe() would never raise and
            // the run would stop at once.
            process::resetStopSignal();
            Installation inst;
            inst.seedGenerations(2024, {1, 2, 3, 4, 5});
            const auto generations = fingerprints(filesBelow(inst.yearFolder(2024)));
            std::map<std::string, Rows> rows;
            for (const auto& name : kCopyNames) rows[name] = rowsOf(inst.copy(name));
            // The trailing "/" makes the prefix test below match files inside the year folder and
            // not a sibling name.
            const std::string year = inst.yearFolder(2024).string() + "/";
            const std::string main = inst.copy("ZNpdf.mdb").string();
            Raising fs;
            fs.signal = signal;
            fs.when = [&](const std::string& op, const std::string& path) {
                switch (step.at) {
                    case At::Wait:
                        // The signal for this step comes from the raiser thread, not from the file
                        // system.
                        return false;
                    case At::Check:
                        return op == "info" && path == main;
                    case At::Compact:
                        // The first compaction's temporary: that compaction finishes, so 1/3 is
                        // shown and 2/3 never is.
                        return op == "create" &&
                               path.find("/.ZNpdf.mdb.compact-") != std::string::npos;
                    case At::Pack:
                        // Any file created in the year folder here is the archive being written.
                        return op == "create" && path.rfind(year, 0) == 0;
                    case At::Move:
                        return op == "renamed to" && path.find("BKDB2024") != std::string::npos;
                }
                return false;
            };
            stage2::Request request;
            request.year = 2024;
            request.wait = std::chrono::milliseconds(0);
            std::shared_ptr<db::Database> held;
            db::DBEngine engine;
            std::thread raiser;
            if (step.at == At::Wait) {
                // A copy held open by another program; the signal comes while the run waits.
                held = engine.workspace(0).openDatabase(inst.copy("ZNpdfLog.mdb").string());
                // A 60 s wait with a 20 ms poll keeps the run waiting; the kill after 300 ms has
                // to end it long before the wait runs out.
                request.wait = std::chrono::seconds(60);
                request.poll = std::chrono::milliseconds(20);
                raiser = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    ::kill(::getpid(), signal);
                });
            }
            Captured out, err;
            const int code =
                stage2::runBatch(request, inst.settings(), false, out.file, err.file, false, fs);
            // The thread captures locals by reference, so it is joined before they go out of
            // scope.
            if (raiser.joinable()) raiser.join();
            held.reset();
            // SIGTERM, for example, is 15, so the expected status is 143.
            EXPECT_EQ(code, 128 + signal);
            const std::string stopped =
                std::string("中断 (") + process::signalName(signal) + " を受けました)";
            EXPECT_NE(out.text().find(stopped), std::string::npos) << out.text();
            EXPECT_NE(readFile(inst.bkup() / "tarnwick.log").find(stopped), std::string::npos);
            if (!step.reached.isEmpty()) {
                EXPECT_NE(err.text().find(step.reached.toStdString()), std::string::npos)
                    << err.text();
            }
            if (!step.notReached.isEmpty()) {
                EXPECT_EQ(err.text().find(step.notReached.toStdString()), std::string::npos)
                    << err.text();
            }
            // A cancelled pack is the stop, not a failure of the archiver.
            EXPECT_EQ(err.text().find("圧縮に失敗"), std::string::npos) << err.text();
            EXPECT_EQ(fingerprints(filesBelow(inst.yearFolder(2024))), generations);
            // Copies are compared by rows, not bytes, because a compaction that finished before
            // the stop may have rewritten a copy's file.
            for (const auto& name : kCopyNames) EXPECT_EQ(rowsOf(inst.copy(name)), rows[name]);
        }
    }
    // Leaves no stop recorded for the tests that follow.
    process::resetStopSignal();
}

// Nobody reads the summary any more (a closed pipe): the run says so and does not end as
// done, instead of dying of SIGPIPE.
TEST(Stage2Batch, ASummaryThatCannotBeWrittenIsReportedAndNotDone) {
    process::installStopSignals();
    Installation inst;
    int ends[2];
    // With the read end closed, every write to the pipe fails with EPIPE ("Broken pipe").
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* out = ::fdopen(ends[1], "w");
    stage2::Request request;
    request.year = 2024;
    request.wait = std::chrono::milliseconds(0);
    Captured err;
    EXPECT_EQ(stage2::runBatch(request, inst.settings(), false, out, err.file, false,
                               unsyncedFileSystem()),
              ui::kExitFailed);
    std::fclose(out);
    EXPECT_NE(
        err.text().find("Tarnwick2: cannot write the summary to standard output: Broken pipe"),
        std::string::npos)
        << err.text();
    // The archive was still made; only the report of it failed.
    EXPECT_TRUE(fs::exists(inst.generation(2024, 1)));
}
