/*
 * Tests the archiver calls. Lzh_PackList builds the command line that packs a list file into an
 * archive, and asks the operator first when the archive already exists. Lzh_Execute runs the
 * archiver, puts its progress on the shell's progress line and shows a failure box with the code
 * in hexadecimal. The archiver is the RecordingArchiver below or a lambda, and FakeShell records
 * boxes, progress text and preset answers.
 */
#include "engine/lzh_calls.h"

#include "fake_shell.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using testing_support::FakeShell;
using testing_support::TempDir;

namespace {

// Stands in for the archiver: it records each command line, reports each preset progress value
// through options.progress and returns result, adding a message only when result is non-zero.
struct RecordingArchiver {
    std::vector<QByteArray> calls;
    int result = 0;
    std::vector<lha::Progress> progress;  // reported while it runs
    engine::Archiver fn() {
        return [this](const std::string& c, const lha::RunOptions& options) {
            calls.push_back(QByteArray::fromStdString(c));
            for (const lha::Progress& p : progress) options.progress(p);
            lha::PackReport r;
            r.code = result;
            if (result != 0) r.message = "cannot read /pdf/2024/B01/a.pdf: Permission denied";
            return r;
        };
    }
};

// The question's text after the archive path; the box shows the full path followed by this.
const QString kQuestionTail =
    "はすでに存在しています。\r\nファイルを上書きしますか?\r\n"
    "　　[はい　]：上 書 き・・　前の保存ファイルがなくなります。\r\n"
    "　　[いいえ]：追加圧縮・・　前の保存ファイルに追加します。（おすすめ）\r\n"
    "[キャンセル]：圧 縮 中 止";

}  // namespace

// With no archive present no box is shown and the command begins with 'a'; the .LZH extension
// appears as .lzh in the command.
TEST(LzhPackList, BuildsTheCommandLineWithoutAskingWhenNoArchiveExists) {
    TempDir dir;
    FakeShell shell;
    RecordingArchiver archiver;
    const QString x = QString::fromStdString(dir.str());
    EXPECT_EQ(engine::Lzh_PackList(shell, archiver.fn(), x + "/BKPDF2024_No1.LZH", "/prog/rp.lst"),
              engine::LzhOutcome::Done);
    ASSERT_EQ(archiver.calls.size(), 1u);
    EXPECT_EQ(
        archiver.calls[0],
        ("a -a1 -d -x1 -r2 -h2 -jm2 \"" + x + "/BKPDF2024_No1.lzh\" @\"/prog/rp.lst\"").toUtf8());
    EXPECT_TRUE(shell.boxes.empty());
}

// A path with no extension gets .lzh appended.
TEST(LzhPackList, AnArchivePathWithoutExtensionGetsOne) {
    FakeShell shell;
    RecordingArchiver archiver;
    (void)engine::Lzh_PackList(shell, archiver.fn(), "/nonexistent/BKPDF", "/l");
    EXPECT_EQ(archiver.calls.at(0), "a -a1 -d -x1 -r2 -h2 -jm2 \"/nonexistent/BKPDF.lzh\" @\"/l\"");
}

TEST(LzhPackList, TheCommandLineReachesTheArchiverWithEveryNameAsTheSystemHasIt) {
    // Names the narrow code page holds and names it cannot hold exactly (〜 U+301C, é)
    // arrive unchanged.
    for (const char* folder : {"/データ", "/見積〜", "/café"}) {
        FakeShell shell;
        RecordingArchiver archiver;
        (void)engine::Lzh_PackList(shell, archiver.fn(),
                                   QString::fromUtf8(folder) + "/BKPDF2024_No1.LZH", "/l");
        EXPECT_TRUE(
            archiver.calls.at(0).contains(QByteArray("\"") + folder + "/BKPDF2024_No1.lzh\""))
            << folder;
    }
}

// The last report, 2 of 2 files and 3 MiB of 3 MiB, is appended to the existing line text as '2/2
// ファイル 3.0/3.0 MB 100%'; the archiver's code and message come back in the result.
TEST(LzhExecute, TheArchiversProgressFollowsTheProgressLineAndItsWordsComeBack) {
    FakeShell shell;
    shell.setProgress("line");
    RecordingArchiver archiver;
    archiver.progress = {
        {0, 2, 0, 3u << 20}, {1, 2, 1u << 20, 3u << 20}, {2, 2, 3u << 20, 3u << 20}};
    archiver.result = 0x8003;
    const engine::LzhResult r =
        engine::Lzh_Execute(shell, archiver.fn(), "a x", "/nonexistent.lzh");
    EXPECT_EQ(shell.progress(), "line　2/2 ファイル 3.0/3.0 MB 100%");
    EXPECT_EQ(r.message, "cannot read /pdf/2024/B01/a.pdf: Permission denied");
    EXPECT_EQ(r.code, 0x8003);
}

// After everything is packed and while the archiver is still running, the line gains a note that
// the archive is being written out and checked; once the archiver returns, the line drops the
// note.
TEST(LzhExecute, OnceAllIsPackedTheLineSaysTheArchiveIsWrittenOutAndChecked) {
    FakeShell shell;
    shell.setProgress("line");
    std::atomic<int> yields{0};
    shell.onYield = [&] { ++yields; };
    // Everything packed, then the archiver keeps working (writing out, reading back) until
    // the window thread has had three more turns.
    const engine::Archiver archiver = [&](const std::string&, const lha::RunOptions& options) {
        options.progress({2, 2, 3u << 20, 3u << 20});
        const int from = yields.load();
        while (yields.load() < from + 4) std::this_thread::yield();
        return lha::PackReport{};
    };
    (void)engine::Lzh_Execute(shell, archiver, "a x", "/nonexistent.lzh");
    const QStringList& p = shell.progressHistory;
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](const QString& t) {
        return t.startsWith("line　2/2 ファイル 3.0/3.0 MB 100%　書き出しと確認 ");
    })) << p.join("\n").toStdString();
    EXPECT_EQ(shell.progress(), "line　2/2 ファイル 3.0/3.0 MB 100%");
}

// Yes replaces the archive (command starts 'a'), No adds to it with 'u', and Cancel calls no
// archiver and shows a second box.
TEST(LzhExecute, AnExistingArchiveIsReplacedAddedToOrLeftAsTheOperatorSays) {
    struct Case {
        int answer;
        engine::LzhOutcome outcome;
        const char* commandStart;  // nullptr: the archiver is not called
        QStringList extraBoxes;
    } cases[] = {
        {ui::kAnswerYes, engine::LzhOutcome::Done, "a -a1 ", {}},
        {ui::kAnswerNo, engine::LzhOutcome::Done, "u -a1 -d -x1 -r2 -h2 -jm2 \"", {}},
        {ui::kAnswerCancel, engine::LzhOutcome::Cancelled, nullptr, {"圧縮をキャンセルしました。"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QString archive = QString::fromStdString((dir / "BKPDF2024_No1.lzh").string());
        testing_support::writeFile(dir / "BKPDF2024_No1.lzh", "old");
        FakeShell shell;
        shell.answer(c.answer);
        RecordingArchiver archiver;
        EXPECT_EQ(engine::Lzh_PackList(shell, archiver.fn(), archive, "/l"), c.outcome);
        ASSERT_EQ(shell.boxes.size(), 1u + c.extraBoxes.size());
        EXPECT_EQ(shell.boxes[0].text, archive + kQuestionTail);
        EXPECT_EQ(shell.boxes[0].style, 3 + 64 + 256);
        EXPECT_EQ(shell.boxes[0].title, "上書き確認");
        if (c.commandStart) {
            ASSERT_EQ(archiver.calls.size(), 1u);
            EXPECT_TRUE(archiver.calls[0].startsWith(c.commandStart))
                << archiver.calls[0].constData();
        } else {
            EXPECT_TRUE(archiver.calls.empty());
            EXPECT_EQ(shell.boxes[1].text, c.extraBoxes[0]);
            EXPECT_EQ(shell.boxes[1].style, 16);
            EXPECT_EQ(shell.boxes[1].title, "Failed");
        }
        // The old archive is never deleted here: the archiver replaces it only when done.
        EXPECT_EQ(testing_support::readFile(dir / "BKPDF2024_No1.lzh"), "old");
    }
}

TEST(LzhExecute, AFailureShowsTheCodeInUpperCaseHexadecimal) {
    // -2 shows as FFFFFFFE, so the code is printed as a 32-bit unsigned value.
    const std::pair<int, const char*> cases[] = {{255, "FF"}, {0x8003, "8003"}, {-2, "FFFFFFFE"}};
    for (const auto& [code, text] : cases) {
        FakeShell shell;
        RecordingArchiver archiver;
        archiver.result = code;
        EXPECT_EQ(engine::Lzh_Execute(shell, archiver.fn(), "a x", "/nonexistent.lzh"),
                  engine::LzhOutcome::Failed);
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_EQ(shell.boxes[0].text, QString("圧縮に失敗しました。Error Code:0x") + text);
        EXPECT_EQ(shell.boxes[0].style, 16);
        EXPECT_EQ(shell.boxes[0].title, "Failed");
    }
}
