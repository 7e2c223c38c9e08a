// What the list walk takes, passes over and fails on: symbolic links, FIFOs, paths too long
// for the system; a file swapped for a FIFO after listing; every failure naming its path and
// the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lha_test_util.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace lha;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

std::set<std::string> entryNames(const fs::path& archive) {
    std::string bytes = readFile(archive);
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    EntryHeader h;
    std::set<std::string> out;
    while (r.next(h) == ReadStatus::Entry)
        if (!h.isDirectory) out.insert(h.path);
    return out;
}

std::map<std::string, std::string> skippedOf(const PackReport& r) {
    std::map<std::string, std::string> out;
    for (const auto& s : r.skipped) out[s.path] = s.why;
    return out;
}

class Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(base / "2024/B01/r1.pdf", "one");
        writeFile(tmp / "outside/secret.pdf", "outside the PDF folder");
        lha_test::writeList(list, base, {"2024/B01"});
    }
    PackReport pack(RunOptions opt = {}) {
        return runCommand("a \"" + archive.string() + "\" @\"" + list.string() + "\"", opt);
    }
    std::string at(const std::string& rel) const { return (base / rel).string(); }
    testing_support::TempDir tmp;
    fs::path base = tmp / "PDF";
    fs::path list = tmp / "rp.lst";
    fs::path archive = tmp / "a.lzh";
};

}  // namespace

// Links to folders were followed (a link to / walked the whole
// file system), links out of the PDF folder packed outside files, FIFOs went unnamed.
TEST_F(Walk, LinksAndSpecialFilesAreTakenOnlyInsideTheBaseAndOtherwiseNamed) {
    writeFile(base / "2024/B02/r2.pdf", "two");
    fs::create_directory_symlink("/", base / "2024/B01/root.pdf");
    fs::create_directory_symlink(base / "2024", base / "2024/B01/year");
    fs::create_symlink(base / "2024/B02/r2.pdf", base / "2024/B01/inside.pdf");
    fs::create_symlink("../B02/r2.pdf", base / "2024/B01/relative.pdf");
    fs::create_symlink(tmp / "outside/secret.pdf", base / "2024/B01/outside.pdf");
    fs::create_symlink(base / "2024/B01/gone.pdf", base / "2024/B01/dangling.pdf");
    ASSERT_EQ(::mkfifo(at("2024/B01/pipe.pdf").c_str(), 0600), 0);
    PackReport r = pack();
    ASSERT_EQ(r.code, kUnlhaOk) << r.message;
    EXPECT_EQ(entryNames(archive), (std::set<std::string>{"2024/B01/inside.pdf", "2024/B01/r1.pdf",
                                                          "2024/B01/relative.pdf"}));
    auto skipped = skippedOf(r);
    EXPECT_EQ(skipped.size(), 5u);
    EXPECT_NE(skipped[at("2024/B01/root.pdf")].find("folder"), std::string::npos);
    EXPECT_NE(skipped[at("2024/B01/year")].find("folder"), std::string::npos);
    EXPECT_NE(skipped[at("2024/B01/outside.pdf")].find("outside"), std::string::npos);
    EXPECT_NE(skipped[at("2024/B01/dangling.pdf")].find("nowhere"), std::string::npos);
    EXPECT_NE(skipped[at("2024/B01/pipe.pdf")].find("FIFO"), std::string::npos);
    EXPECT_NE(r.message.find("dangling.pdf"), std::string::npos) << "the report names them";
}

// A file swapped for a FIFO after listing hung the archiver.
TEST_F(Walk, AFileSwappedForAFifoAfterListingIsPassedOverNotWaitedFor) {
    writeFile(base / "2024/B01/r2.pdf", "two");
    RunOptions opt;
    bool swapped = false;
    opt.progress = [&](const Progress&) {
        if (swapped) return;
        swapped = true;  // the first report comes after the walk, before any file is read
        fs::remove(base / "2024/B01/r2.pdf");
        ASSERT_EQ(::mkfifo(at("2024/B01/r2.pdf").c_str(), 0600), 0);
    };
    PackReport r = pack(opt);
    ASSERT_EQ(r.code, kUnlhaOk) << r.message;
    EXPECT_EQ(entryNames(archive), std::set<std::string>{"2024/B01/r1.pdf"});
    EXPECT_EQ(skippedOf(r).count(at("2024/B01/r2.pdf")), 1u);
}

// A path the system cannot examine was silently left out of an
// archive reported as complete.
TEST_F(Walk, AnEntryThatCannotBeExaminedFailsTheArchiveWithPathAndReason) {
    // A chain of folders deeper than the system's path limit, made step by step.
    int fd = ::open(at("2024/B01").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string deep = at("2024/B01");
    const std::string level(200, 'd');
    for (int i = 0; i < 22; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += "/" + level;
    }
    ::close(::openat(fd, "lost.pdf", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
    writeFile(archive, "previous");
    PackReport r = pack();
    lha_test::run("rm -rf " + lha_test::quote(at("2024/B01/" + level)));
    EXPECT_EQ(r.code, kUnlhaFileUnreadable);
    EXPECT_NE(r.message.find("File name too long"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(level + "/" + level), std::string::npos) << r.message;
    EXPECT_EQ(readFile(archive), "previous");

    if (::geteuid() == 0) GTEST_SKIP() << "root reads whatever the modes say";
    fs::permissions(base / "2024/B01", fs::perms::owner_read);  // readable, not searchable
    r = pack();
    fs::permissions(base / "2024/B01", fs::perms::owner_all);
    EXPECT_EQ(r.code, kUnlhaFileUnreadable);
    EXPECT_EQ(r.message, "cannot read " + at("2024/B01/r1.pdf") + ": Permission denied");
    fs::permissions(base / "2024/B01/r1.pdf", fs::perms::none);
    r = pack();
    EXPECT_EQ(r.code, kUnlhaFileUnreadable);
    EXPECT_EQ(r.message, "cannot read " + at("2024/B01/r1.pdf") + ": Permission denied");
}

// Paths CP932 cannot hold exactly reach the archiver through the UTF-8
// command line and a UTF-8 list file, and their names come back unchanged.
TEST_F(Walk, PathsOutsideCp932TravelInUtf8WithoutLoss) {
    const fs::path pdfDir = tmp / "見積〜 é";
    writeFile(pdfDir / "2024/B01/r−1.pdf", "minus sign");
    writeFile(pdfDir / "2024/B01/r1.pdf", "plain");
    const fs::path u8list = tmp / "データ é/rp.lst";
    writeFile(u8list, "\xEF\xBB\xBF\"" + pdfDir.string() + "/\" \"2024/B01\" \"|*.pdf\" -x \r\n");
    const fs::path target = tmp / "データ é/BKPDF2024_No1.lzh";
    const std::string line =
        "a -a1 -d -x1 -r2 -h2 -jm2 \"" + target.string() + "\" @\"" + u8list.string() + "\"";
    ASSERT_EQ(UnlhaU8(nullptr, line.c_str(), nullptr, 0), kUnlhaOk);
    EXPECT_EQ(entryNames(target), (std::set<std::string>{"2024/B01/r1.pdf", "2024/B01/r−1.pdf"}));
    // The CP932 entry point takes what it took before, and refuses what CP932 cannot carry.
    EXPECT_EQ(Unlha(nullptr, line.c_str(), nullptr, 0), kUnlhaBadCommandLine);
    lha_test::writeList(list, base, {"2024/B01"});
    EXPECT_EQ(lha_test::unlha('a', archive, list), kUnlhaOk);
}

// Progress reaches the total; a cancel leaves the target as it was.
TEST_F(Walk, ProgressRisesToTheTotalAndCancelLeavesTheTargetAlone) {
    for (int i = 0; i < 5; ++i)
        writeFile(base / ("2024/B01/f" + std::to_string(i) + ".pdf"),
                  lha_test::sampleBytes(5000 * (i + 1), i, true));
    writeFile(base / "2024/B01/big.pdf", lha_test::sampleBytes(13 << 20, 9, false));
    std::vector<Progress> seen;
    RunOptions opt;
    opt.progress = [&](const Progress& p) { seen.push_back(p); };
    ASSERT_EQ(pack(opt).code, kUnlhaOk);
    ASSERT_GE(seen.size(), 8u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].filesDone, seen[i - 1].filesDone);
        EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
    }
    EXPECT_EQ(seen.back().filesDone, 7u);
    EXPECT_EQ(seen.back().filesDone, seen.back().filesTotal);
    EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
    EXPECT_EQ(seen.front().bytesTotal, seen.back().bytesTotal);

    const std::string before = readFile(archive);
    for (std::size_t at : {std::size_t(0), std::size_t(3), seen.size() - 2}) {
        std::atomic<bool> cancel{false};
        std::size_t calls = 0;
        opt.cancel = &cancel;
        opt.progress = [&](const Progress&) {
            if (calls++ == at) cancel = true;
        };
        writeFile(base / "2024/B01/f0.pdf", "changed");
        PackReport r = pack(opt);
        EXPECT_EQ(r.code, kUnlhaCancelled) << at;
        EXPECT_EQ(readFile(archive), before) << at;
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4)
            << "no temporary left";
    }
}
