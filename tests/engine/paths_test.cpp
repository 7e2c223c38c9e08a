/*
 * Tests the engine's path helpers: case-blind search, splitting names on either kind of separator,
 * folder making, and turning system errors into Japanese. `makeFolder` returns a `Status` whose
 * errno code the tests check against the real file system. `Path_MakeFolder` reports to the
 * operator through a `FakeShell`, which records each message box and gives back queued answers. A
 * `FaultyFileSystem` can refuse or fail chosen operations and counts those it performs. That count
 * lets a test check that the new folder's parent is synced after the folder is made.
 */
#include "engine/paths.h"

#include "engine/messages.h"

#include "fake_shell.h"
#include "faulty_file_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

using testing_support::FakeShell;
using testing_support::TempDir;

TEST(Paths, FindNoCase) {
    // Positions are counted from 1, with 0 meaning not found. "bkup" starts at the ninth character
    // of C:\Prog\bkup, after the eight characters C, :, \, P, r, o, g, \. An empty needle matches
    // at once, so it gives 1.
    EXPECT_EQ(engine::Str_FindNoCase("C:\\Prog\\bkup", "BKUP"), 9);
    EXPECT_EQ(engine::Str_FindNoCase("abc", "x"), 0);
    EXPECT_EQ(engine::Str_FindNoCase("abc", ""), 1);
}

TEST(Paths, FileName) {
    // Either separator ends a folder, even mixed in one path. A path that ends in a separator has
    // an empty name, and a bare name comes back whole. UTF-8 names are split by characters, not
    // bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Prog\\DATA\\ZNpdf.mdb", "ZNpdf.mdb"},
        {"C:/Prog/DATA/ZNpdf.mdb", "ZNpdf.mdb"},
        {"D:/x\\y/ZNpdf.mdb", "ZNpdf.mdb"},
        {"/home/u/DATA/ZNpdfBun.mdb", "ZNpdfBun.mdb"},
        {"C:\\Prog\\DATA\\", ""},
        {"C:\\", ""},
        {"\\", ""},
        {"ZNpdf.mdb", "ZNpdf.mdb"},
        {"/データ/領収書.mdb", "領収書.mdb"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(engine::Path_FileName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST(Paths, StripExt) {
    // The cut is made at the last dot anywhere in the path, even inside a folder name, so C:\a.b\c
    // becomes C:\a. A path with no dot is kept as it is, and ".lzh" leaves nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\B\\BKPDFyyyy_No1.LZH", "C:\\B\\BKPDFyyyy_No1"},
        {"C:\\a.b\\c", "C:\\a"},
        {"/x/BKPDF2024_No1", "/x/BKPDF2024_No1"},
        {".lzh", ""},
        {"", ""},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(engine::Path_StripExt(QString::fromUtf8(path)), QString::fromUtf8(stem)) << path;
}

TEST(MakeFolder, MakesTheLastLevelWithOrWithoutClosingSeparator) {
    TempDir dir;
    FakeShell shell;
    // The second call needs the folder made by the first, so their order matters. It also checks
    // that a closing separator is accepted.
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "BKUP").string()));
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "BKUP" / "2024").string() + "/"));
    // An empty path raises no box: the check below covers all four calls.
    engine::Path_MakeFolder(shell, "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "BKUP" / "2024"));
    // A folder already there is left as it is, and nothing is asked about it.
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "BKUP").string()));
    EXPECT_TRUE(shell.boxes.empty());
}

// The one routine by which folders are made: every missing level when asked for, nothing
// for a folder already there, and a failure (not a folder made elsewhere) for a file in
// the way.
TEST(MakeFolder, MakesMissingLevelsAndRefusesAFileInTheWay) {
    TempDir dir;
    const std::string deep = (dir / "cache" / "tarnwick").string();
    // By default only the last level is made, so a missing parent gives ENOENT. With
    // `Levels::All`, every missing level is made.
    EXPECT_EQ(engine::makeFolder(fsys::realFileSystem(), deep).code(), ENOENT);
    EXPECT_TRUE(engine::makeFolder(fsys::realFileSystem(), deep, engine::Levels::All).ok());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // An existing folder counts as success, even when named with a closing separator.
    EXPECT_TRUE(engine::makeFolder(fsys::realFileSystem(), deep + "/").ok());
    testing_support::writeFile(dir / "2024", "a file");
    const fsys::Status inTheWay =
        engine::makeFolder(fsys::realFileSystem(), (dir / "2024").string());
    // A regular file at the name gives EEXIST and is left untouched, not replaced by a folder.
    EXPECT_EQ(inTheWay.code(), EEXIST);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "2024"));
}

TEST(MakeFolder, AMissingParentIsShownAsPathNotFound) {
    TempDir dir;
    FakeShell shell;
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "no" / "BKUP").string()));
    ASSERT_EQ(shell.boxes.size(), 1u);
    // The box text joins a code and its Japanese text, the operation "make folder", the path with
    // a closing separator added, and the system reason in Japanese.
    EXPECT_EQ(shell.boxes[0].text,
              QStringLiteral("FendralM: &H4C\rパスが見つかりません。\r\nmake folder ") +
                  QString::fromStdString((dir / "no" / "BKUP").string()) +
                  "/: ファイルまたはフォルダがありません");
    EXPECT_EQ(shell.boxes[0].style, 48);
    EXPECT_EQ(shell.boxes[0].title, "Tarnwick");
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(MakeFolder, AFolderTheOperatorMayNotMakeIsToldWithItsReasonNotAskedAbout) {
    TempDir dir;
    FakeShell shell;
    fsys::FaultyFileSystem noRights;
    // Every operation is refused with EACCES, so the folder cannot be made. The box then carries a
    // different code and text from the missing-parent case.
    noRights.refuse = [](fsys::Op, const std::string&) { return EACCES; };
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "BKUP").string()), noRights);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, "FendralM: &H4B\rパス名が無効です。\r\nmake folder " +
                                       QString::fromStdString((dir / "BKUP").string()) +
                                       "/: アクセス権がありません");
    EXPECT_EQ(shell.boxes[0].style, ui::kOkOnly | ui::kExclamation);
}

TEST(MakeFolder, AnEntryInTheWayAsksUntilTheOperatorGoesOn) {
    TempDir dir;
    testing_support::writeFile(dir / "BKUP", "a file");
    FakeShell shell;
    // Each No asks again, so two Noes and a Yes give three boxes. The file in the way stays a
    // regular file throughout.
    shell.answers({ui::kAnswerNo, ui::kAnswerNo, ui::kAnswerYes});
    const QString path = QString::fromStdString((dir / "BKUP").string());
    engine::Path_MakeFolder(shell, path);
    ASSERT_EQ(shell.boxes.size(), 3u);
    EXPECT_EQ(shell.boxes[0].text, path + "/は既に存在しています。そこにコピーしますか？");
    EXPECT_EQ(shell.boxes[0].style, ui::kYesNo | ui::kExclamation);
    EXPECT_EQ(shell.boxes[0].title, "Tarnwick");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "BKUP"));
}

TEST(SystemReason, TheCommonErrorsReadInJapaneseAndTheRestStayAsTheSystemSaysThem) {
    // This builds the text the system itself gives for an errno, so the cases match on any locale
    // the test runs in.
    const auto english = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    const struct {
        QString text, expected;
    } cases[] = {
        {"remove /a/b: " + english(ENOENT), "remove /a/b: ファイルまたはフォルダがありません"},
        {"write /x: " + english(ENOSPC) + " / " + english(EACCES),
         "write /x: ディスクの空き容量がありません / アクセス権がありません"},
        {"rename /x: " + english(ENOTDIR), "rename /x: フォルダではありません"},
        {"cannot read: " + english(EHOSTUNREACH), "cannot read: " + english(EHOSTUNREACH)},
        {"壊れています", "壊れています"},
    };
    // Each known system message is replaced wherever it occurs, several in one text included. An
    // unknown one such as EHOSTUNREACH, or text with none, passes through unchanged.
    for (const auto& c : cases) EXPECT_EQ(engine::systemReasonsInJapanese(c.text), c.expected);
    EXPECT_EQ(engine::systemReason(EROFS), "読み込み専用のファイルシステムです");
    EXPECT_EQ(engine::systemReason(EHOSTUNREACH), english(EHOSTUNREACH));
}

// A new folder's entry is made durable: its parent is synced right after, and a failed
// sync is told like any other failure to make it.
TEST(MakeFolder, TheParentIsSyncedAfterTheFolderIsMade) {
    TempDir dir;
    FakeShell shell;
    fsys::FaultyFileSystem faulty;
    // With no faults set, the file system only counts: exactly one MakeDir and one SyncDir are
    // expected.
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "BKUP").string()), faulty);
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(faulty.count(fsys::Op::MakeDir), 1);
    EXPECT_EQ(faulty.count(fsys::Op::SyncDir), 1);

    fsys::FaultyFileSystem failing;
    // Only the first SyncDir fails, with EIO. The same shell is reused, so its single box comes
    // from this call. That box names the parent folder, without a closing separator, under "sync
    // folder".
    failing.failAt(fsys::Op::SyncDir, 1);
    engine::Path_MakeFolder(shell, QString::fromStdString((dir / "2024").string()), failing);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_TRUE(shell.boxes[0].text.endsWith("sync folder " + QString::fromStdString(dir.str()) +
                                             ": " + engine::systemReason(EIO)))
        << shell.boxes[0].text.toStdString();
}
