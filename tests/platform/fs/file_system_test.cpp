// The file-system seam: the real file system reports the system's errors with the path,
// and the faulty one fails exactly the chosen operation (and, as a crash, all after it).

#include "platform/fs/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "faulty_file_system.h"
#include "temp_dir.h"

using testing_support::readFile;
using testing_support::TempDir;

namespace {

// The real file system's Status carries errno as code() and a message of the form "<operation>
// <path>: <system text>"; for ENOENT that text is "No such file or directory".
TEST(FileSystemTest, FailuresNameTheOperationThePathAndTheSystemReason) {
    TempDir dir;
    fsys::FileSystem& fs = fsys::realFileSystem();
    const fsys::Status s = fs.remove((dir / "missing").string());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.code(), ENOENT);
    EXPECT_EQ(s.message(), "remove " + (dir / "missing").string() + ": No such file or directory");

    ASSERT_TRUE(fsys::writeWholeFile(fs, (dir / "a").string(), "abc").ok());
    EXPECT_EQ(readFile(dir / "a"), "abc");
    // A second writeWholeFile onto an existing path fails with EEXIST instead of replacing the
    // file.
    EXPECT_EQ(fsys::writeWholeFile(fs, (dir / "a").string(), "x").code(), EEXIST);
    EXPECT_EQ(fs.info((dir / "a").string()).kind, fsys::Kind::File);
    // info reports an absent path as Kind::Missing rather than as a failure.
    EXPECT_EQ(fs.info((dir / "none").string()).kind, fsys::Kind::Missing);
}

TEST(FileSystemTest, TheChosenOperationFailsAndNothingElse) {
    TempDir dir;
    fsys::FaultyFileSystem fs;
    // failAt(op, n, errno) fails the n-th call of op with that code; here it is the first sync, so
    // the first write fails and the next one passes.
    fs.failAt(fsys::Op::Sync, 1, ENOSPC);
    const fsys::Status s = fsys::writeWholeFile(fs, (dir / "a").string(), "abc");
    EXPECT_EQ(s.code(), ENOSPC);
    EXPECT_EQ(s.op(), fsys::Op::Sync);
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));  // a failed write leaves no file

    ASSERT_TRUE(fsys::writeWholeFile(fs, (dir / "b").string(), "b").ok());  // the 2nd sync passes
    fs.reset();
    // After reset, the first rename below passes and the second fails; with no errno given, the
    // code is EIO.
    fs.failAt(fsys::Op::Rename, 2);
    ASSERT_TRUE(fs.rename((dir / "b").string(), (dir / "c").string()).ok());
    EXPECT_EQ(fs.rename((dir / "c").string(), (dir / "d").string()).code(), EIO);
    EXPECT_TRUE(std::filesystem::exists(dir / "c"));
}

TEST(FileSystemTest, WriteAtPatchesInPlaceAndCountsAsAWrite) {
    TempDir dir;
    fsys::FaultyFileSystem fs;
    std::unique_ptr<fsys::WritableFile> f;
    ASSERT_TRUE(fs.create((dir / "a").string(), f).ok());
    ASSERT_TRUE(f->write("header.data").ok());
    // writeAt overwrites bytes 0..5 without moving the append position, so "header.data" becomes
    // "HEADER.data" and the next write still lands at the end; write, writeAt and write count as 3
    // writes.
    ASSERT_TRUE(f->writeAt(0, "HEADER").ok());
    ASSERT_TRUE(f->write(".more").ok());
    ASSERT_TRUE(f->close().ok());
    EXPECT_EQ(readFile(dir / "a"), "HEADER.data.more");
    EXPECT_EQ(fs.count(fsys::Op::Write), 3);
}

TEST(FileSystemTest, ACrashFailsEveryOperationAfterIt) {
    TempDir dir;
    fsys::FaultyFileSystem fs;
    // The second operation of any kind fails with EIO and, because it is a crash, every later one
    // fails too, so y and z are never made.
    fs.failAnyAt(2, EIO, /*crash=*/true);
    ASSERT_TRUE(fs.makeDir((dir / "x").string()).ok());
    EXPECT_FALSE(fs.makeDir((dir / "y").string()).ok());
    EXPECT_FALSE(fs.makeDir((dir / "z").string()).ok());
    EXPECT_TRUE(fs.tripped());
    EXPECT_FALSE(std::filesystem::exists(dir / "z"));
}

}  // namespace
