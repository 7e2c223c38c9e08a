// The archive's output goes through the file-system seam: failing any one write, sync, mode
// change, rename or removal leaves the archive under its final name exactly as it was and
// no temporary behind; a pack killed midway leaves a temporary that the next pack removes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "faulty_file_system.h"
#include "lha_test_util.h"
#include "platform/fs/file_system.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace lha;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Each test packs four files from rp.lst into BKUP/2024, where an archive holding "the previous
// generation" is already in place.
class Seam : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i)
            writeFile(tmp / ("PDF/2024/B01/r" + std::to_string(i) + ".pdf"),
                      lha_test::sampleBytes(300000, i, i % 2 == 0));
        lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01"});
        fs::create_directories(year);
        writeFile(archive, "the previous generation");
    }
    // Every file operation of the run goes through fs, so a FaultyFileSystem can count or fail it.
    PackReport pack(fsys::FileSystem& fs, char command = 'a') {
        RunOptions opt;
        opt.fileSystem = &fs;
        return runCommand(std::string(1, command) + " \"" + archive.string() + "\" @\"" +
                              (tmp / "rp.lst").string() + "\"",
                          opt);
    }
    // The year folder's names, sorted, so temporaries left behind show up.
    std::vector<std::string> yearFolder() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(year)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    testing_support::TempDir tmp;
    fs::path year = tmp / "BKUP/2024";
    fs::path archive = year / "BKPDF2024_No1.lzh";
};

}  // namespace

TEST_F(Seam, AnyFailedOperationLeavesTheArchiveAsItWasAndNoTemporary) {
    fsys::FaultyFileSystem probe;
    // A clean run with the probe counts the writes, so the last write can be failed too.
    ASSERT_EQ(pack(probe).code, kUnlhaOk);
    const int writes = probe.count(fsys::Op::Write);
    ASSERT_GE(writes, 5) << "one write per entry at least";
    struct {
        fsys::Op op;
        int n;
    } cases[] = {{fsys::Op::Create, 1},     {fsys::Op::Write, 1}, {fsys::Op::Write, 2},
                 {fsys::Op::Write, writes}, {fsys::Op::Sync, 1},  {fsys::Op::SetMode, 1},
                 {fsys::Op::Close, 1},      {fsys::Op::Rename, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fsys::opName(c.op)) + " #" + std::to_string(c.n));
        // Restores the old content before each case so that every case checks against the same
        // bytes.
        writeFile(archive, "the previous generation");
        fsys::FaultyFileSystem faulty;
        faulty.failAt(c.op, c.n, ENOSPC);
        PackReport r = pack(faulty);
        EXPECT_EQ(r.code, kUnlhaCannotWrite);
        // The message must carry the system's text for the errno and the folder's path.
        EXPECT_NE(r.message.find("No space left on device"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(year.string()), std::string::npos) << r.message;
        EXPECT_EQ(readFile(archive), "the previous generation");
        EXPECT_EQ(yearFolder(), std::vector<std::string>{"BKPDF2024_No1.lzh"});
    }
}

TEST_F(Seam, AFailedFolderSyncIsReportedWithTheCompleteArchiveInPlace) {
    fsys::FaultyFileSystem faulty;
    faulty.failAt(fsys::Op::SyncDir, 1, EIO);
    // The folder sync comes after the rename, so the new archive is already in place when it
    // fails.
    PackReport r = pack(faulty);
    EXPECT_EQ(r.code, kUnlhaCannotWrite);
    EXPECT_NE(r.message.find("sync folder"), std::string::npos) << r.message;
    EXPECT_NE(readFile(archive), "the previous generation");
    // Needs lhasa on PATH, since without it the shell's exit status is non-zero.
    ASSERT_EQ(lha_test::run("lhasa t " + lha_test::quote(archive.string()) + " >/dev/null"), 0);
    EXPECT_EQ(yearFolder(), std::vector<std::string>{"BKPDF2024_No1.lzh"});
}

// The data is synced early while a large archive grows; a failure there may not show again
// on the final sync, so it is kept and reported, and the archive stays as it was.
TEST_F(Seam, AFailedEarlySyncIsReportedAndLeavesTheArchiveAsItWas) {
    // A 9 MiB file (9 << 20 bytes) of random bytes makes the archive large enough to be synced
    // while it is being written.
    writeFile(tmp / "PDF/2024/B01/large.pdf", lha_test::sampleBytes(9u << 20, 9, false));
    fsys::FaultyFileSystem faulty;
    faulty.failDataSync = EIO;
    PackReport r = pack(faulty);
    EXPECT_EQ(r.code, kUnlhaCannotWrite);
    EXPECT_NE(r.message.find("Input/output error"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(year.string()), std::string::npos) << r.message;
    EXPECT_EQ(readFile(archive), "the previous generation");
    EXPECT_EQ(yearFolder(), std::vector<std::string>{"BKPDF2024_No1.lzh"});
    // The same faulty object packs fine once the fault is cleared, so nothing from the failed run
    // gets in the way.
    faulty.failDataSync = 0;
    EXPECT_EQ(pack(faulty).code, kUnlhaOk);
}

// Temporaries left by a kill were never removed.
TEST_F(Seam, TheNextPackRemovesTheTemporaryAKilledPackLeft) {
    for (int kill : {1, 3}) {
        fsys::FaultyFileSystem crashing;
        // A crash at write 1 and then at write 3, and after each the folder holds two names.
        crashing.failAt(fsys::Op::Write, kill, EIO, /*crash=*/true);
        EXPECT_NE(pack(crashing).code, kUnlhaOk);
        ASSERT_EQ(yearFolder().size(), 2u) << "the crash left its temporary";
    }
    // Names of another pattern, and one whose process still runs, are not ours to remove.
    writeFile(year / ".BKPDF2024_No1.lzh.keep", "x");
    writeFile(year / ".BKPDF2024_No1.lzh.1-0.lzh-new", "pid 1 is alive");
    writeFile(year / "BKPDF2024_No2.LZH", "generation 2");
    // Only the crashed run's temporary goes. The .keep name, the temporary named for pid 1 and the
    // No2 archive all stay.
    ASSERT_EQ(pack(fsys::realFileSystem(), 'a').code, kUnlhaOk);
    EXPECT_EQ(yearFolder(),
              (std::vector<std::string>{".BKPDF2024_No1.lzh.1-0.lzh-new", ".BKPDF2024_No1.lzh.keep",
                                        "BKPDF2024_No1.lzh", "BKPDF2024_No2.LZH"}));
    EXPECT_EQ(readFile(year / "BKPDF2024_No2.LZH"), "generation 2");
}

TEST_F(Seam, ALeftoverThatCannotBeRemovedIsNamedAndThePackGoesOn) {
    // A leftover named for pid 99999999, whose removal is made to fail with EACCES.
    writeFile(year / ".BKPDF2024_No1.lzh.99999999-0.lzh-new", "left by a kill");
    fsys::FaultyFileSystem faulty;
    faulty.failAt(fsys::Op::Remove, 1, EACCES);
    PackReport r = pack(faulty);
    ASSERT_EQ(r.code, kUnlhaOk) << r.message;
    // The failed removal is reported as a skipped item and doesn't fail the pack.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_NE(r.skipped[0].why.find("Permission denied"), std::string::npos);
    // A later pack on the real file system removes the leftover.
    EXPECT_EQ(pack(fsys::realFileSystem()).code, kUnlhaOk);
    EXPECT_EQ(yearFolder(), std::vector<std::string>{"BKPDF2024_No1.lzh"});
}

// An archive mode asked for is the temporary's from its creation (never wider while it is
// written) and narrows a replaced archive's mode; without one the umask and the replaced
// archive decide, as always.
TEST_F(Seam, AnArchiveModeIsTheTemporarysFromItsCreationAndNarrowsAReplacedOne) {
    // Records the mode create was asked for and the mode the new file actually has right after it
    // is made.
    struct Spy final : fsys::FaultyFileSystem {
        std::vector<unsigned> asked, created;
        fsys::Status create(const std::string& path, std::unique_ptr<fsys::WritableFile>& out,
                            unsigned mode) override {
            asked.push_back(mode);
            fsys::Status s = FaultyFileSystem::create(path, out, mode);
            struct stat st {};
            if (s.ok() && ::stat(path.c_str(), &st) == 0) created.push_back(st.st_mode & 07777);
            return s;
        }
    };
    struct {
        int previous;  // -1: no archive yet
        std::optional<unsigned> mode;
        unsigned asked, created, final;
    } cases[] = {
        {-1, std::nullopt, 0666, 0644, 0644},   {-1, 0600, 0600, 0600, 0600},
        {0644, 0600, 0600, 0600, 0600},         {0640, 0660, 0660, 0640, 0640},
        {0640, std::nullopt, 0666, 0644, 0640},
    };
    // The expected modes assume umask 022, and the old umask is restored after the loop.
    const mode_t old = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.previous) + " " + std::to_string(c.mode.value_or(0)));
        // Cases with previous -1 must start with no archive.
        fs::remove(archive);
        if (c.previous >= 0) {
            writeFile(archive, "the previous generation");
            ::chmod(archive.c_str(), static_cast<mode_t>(c.previous));
        }
        Spy spy;
        RunOptions opt;
        opt.fileSystem = &spy;
        opt.archiveMode = c.mode;
        const PackReport r = runCommand(
            "a \"" + archive.string() + "\" @\"" + (tmp / "rp.lst").string() + "\"", opt);
        EXPECT_EQ(r.code, kUnlhaOk) << r.message;
        EXPECT_EQ(spy.asked, std::vector<unsigned>{c.asked});
        EXPECT_EQ(spy.created, std::vector<unsigned>{c.created});
        struct stat st {};
        EXPECT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.final);
    }
    ::umask(old);
}
