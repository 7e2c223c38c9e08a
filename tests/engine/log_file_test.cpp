// The pass log's file access: only a regular file of ours is read, and only its tail;
// anything else at the log's name is moved aside (or the log skipped), never read through,
// never waited on.

#include "engine/log_file.h"

#include "faulty_file_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// The time used in the aside name: 2024-04-17 09:05:07 gives the suffix .aside-20240417-090507.
const QDateTime kWhen(QDate(2024, 4, 17), QTime(9, 5, 7));
// A 1 MiB cap; the huge-log test checks that appendLog leaves the file no larger than this.
constexpr qint64 kLimit = 1 << 20;

std::string logOf(const TempDir& dir) {
    return (dir / "tarnwick.log").string();
}

}  // namespace

// Each case puts something other than a plain log file at the log's name. setLogAside must rename
// it to the timestamped aside name and say what kind it was. appendLog then starts a new file
// without touching what a link or second name pointed to.
TEST(LogFile, AnythingButALogOfOursIsMovedAsideUnreadAndANewLogBegins) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const fs::path& log)> plant;
        const char* kind;
    };
    const Case cases[] = {
        {"a link to a secret",
         [](const TempDir& d, const fs::path& log) { fs::create_symlink(d / "secret", log); },
         "シンボリックリンク"},
        {"a dangling link",
         [](const TempDir& d, const fs::path& log) { fs::create_symlink(d / "nowhere", log); },
         "シンボリックリンク"},
        {"a link to /dev/zero",
         [](const TempDir&, const fs::path& log) { fs::create_symlink("/dev/zero", log); },
         "シンボリックリンク"},
        {"a FIFO (no writer: reading it would wait forever)",
         [](const TempDir&, const fs::path& log) { ::mkfifo(log.c_str(), 0666); },
         "名前付きパイプ"},
        {"a folder", [](const TempDir&, const fs::path& log) { fs::create_directory(log); },
         "フォルダ"},
        {"a second name of the secret",
         [](const TempDir& d, const fs::path& log) { fs::create_hard_link(d / "secret", log); },
         "ハードリンク"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "secret", "root only\n");
        const fs::path log = dir / "tarnwick.log";
        c.plant(dir, log);

        const QString note = engine::setLogAside(fsys::realFileSystem(), logOf(dir), kWhen);
        const QString aside = QString::fromStdString(logOf(dir)) + ".aside-20240417-090507";
        EXPECT_TRUE(note.contains(aside) && note.contains(QString::fromUtf8(c.kind)))
            << note.toStdString();
        // symlink_status is used so a moved link counts as present even when it dangles.
        EXPECT_TRUE(fs::symlink_status(aside.toStdString()).type() != fs::file_type::not_found);

        ASSERT_TRUE(
            engine::appendLog(fsys::realFileSystem(), logOf(dir), "new line\n", kLimit).ok());
        EXPECT_EQ(readFile(log), "new line\n");
        EXPECT_EQ(readFile(dir / "secret"), "root only\n");
        // Writing the new log never created the dangling link's target.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
}

// A regular file with one name is left in place: the note is empty, the new line follows the old
// one and mode 0600 survives.
TEST(LogFile, ALogOfOursStaysWhereItIsAndKeepsItsRights) {
    TempDir dir;
    writeFile(dir / "tarnwick.log", "old line\n");
    fs::permissions(dir / "tarnwick.log", fs::perms(0600));
    EXPECT_TRUE(engine::setLogAside(fsys::realFileSystem(), logOf(dir), kWhen).isEmpty());
    ASSERT_TRUE(engine::appendLog(fsys::realFileSystem(), logOf(dir), "new line\n", kLimit).ok());
    EXPECT_EQ(readFile(dir / "tarnwick.log"), "old line\nnew line\n");
    EXPECT_EQ(fs::status(dir / "tarnwick.log").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(LogFile, AHugeLogIsReadOnlyFromItsTail) {
    TempDir dir;
    {
        // 3 GiB of holes then a last line: reading it whole would take gigabytes.
        std::ofstream f(dir / "tarnwick.log");
        // Seeking 3 GiB before writing leaves a sparse file over 3 GiB long.
        f.seekp((3LL << 30));
        f << "\nlast old line\n";
    }
    ASSERT_TRUE(engine::appendLog(fsys::realFileSystem(), logOf(dir), "new line\n", kLimit).ok());
    const std::string log = readFile(dir / "tarnwick.log");
    EXPECT_LE(log.size(), static_cast<size_t>(kLimit));
    // The last 23 bytes are the old last line (14 bytes) and the new one (9), so the tail is kept
    // while the file shrinks to kLimit or less.
    EXPECT_EQ(log.substr(log.size() - 23), "last old line\nnew line\n");
}

// The FIFO cannot be renamed (EACCES on the first rename), so the note says the log is skipped
// this time, appendLog refuses with EPERM and the FIFO stays.
TEST(LogFile, WhatCannotBeMovedAsideSkipsTheLogAndSaysWhy) {
    TempDir dir;
    ::mkfifo((dir / "tarnwick.log").c_str(), 0666);
    fsys::FaultyFileSystem faulty;
    faulty.failAt(fsys::Op::Rename, 1, EACCES);
    const QString note = engine::setLogAside(faulty, logOf(dir), kWhen);
    EXPECT_TRUE(note.contains("今回はログに書いていません")) << note.toStdString();
    EXPECT_EQ(engine::appendLog(faulty, logOf(dir), "new line\n", kLimit).code(), EPERM);
    EXPECT_TRUE(fs::is_fifo(dir / "tarnwick.log"));
}

// appendLog makes one rename and then syncs the log's folder; failing that sync returns a status
// naming SyncDir and the folder's path.
TEST(LogFile, TheRenameIsFollowedByASyncOfTheFolder) {
    TempDir dir;
    fsys::FaultyFileSystem faulty;
    faulty.failAt(fsys::Op::SyncDir, 1);
    const fsys::Status s = engine::appendLog(faulty, logOf(dir), "new line\n", kLimit);
    EXPECT_EQ(s.op(), fsys::Op::SyncDir);
    EXPECT_EQ(s.path(), dir.str());
    EXPECT_EQ(faulty.count(fsys::Op::Rename), 1);
}
