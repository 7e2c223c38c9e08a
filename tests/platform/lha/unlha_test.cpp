// Unlha end to end on real folders: "a" and "u", the failure codes, and what must never
// happen (a half-written or replaced target on failure, a left-over temporary file, a
// packed file touched).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "lha_test_util.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace lha;
using lha_test::unlha;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// One archive entry as read back: its header and its data, extracted in full.
struct Entry {
    EntryHeader header;
    std::string data;
};

// Reads the archive file into memory and walks it with ArchiveReader: next() fills the header, and
// extract() writes that entry's data into a VectorSink. The loop stops as soon as next() or
// extract() returns anything but Entry, though the entry being extracted is still appended. The
// last status goes to *status, so a clean archive reports End.
std::vector<Entry> readArchive(const fs::path& file, ReadStatus* status = nullptr) {
    std::string bytes = readFile(file);
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    std::vector<Entry> out;
    EntryHeader h;
    ReadStatus s;
    while ((s = r.next(h)) == ReadStatus::Entry) {
        VectorSink sink;
        s = r.extract(sink);
        out.push_back({h, std::string(sink.bytes().begin(), sink.bytes().end())});
        if (s != ReadStatus::Entry) break;
    }
    if (status) *status = s;
    return out;
}

// Each test starts from a PDF tree and a list naming both month folders. B01 holds a compressible
// and a random sample, and B02 an empty Japanese-named PDF plus notes.txt. notes.txt lies in a
// listed folder, yet the first test's expected entries leave it out.
class UnlhaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp.path() / "BKUP");
        writeFile(pdf / "2024/B01/r0001.pdf", lha_test::sampleBytes(50000, 1, true));
        writeFile(pdf / "2024/B01/R0002.PDF", lha_test::sampleBytes(40000, 2, false));
        writeFile(pdf / "2024/B02/領収書①.pdf", "");
        writeFile(pdf / "2024/B02/notes.txt", "not listed");
        for (const char* f : {"2024/B01/r0001.pdf", "2024/B01/R0002.PDF", "2024/B02/領収書①.pdf"})
            lha_test::setMtime(pdf / f, 1704067200);  // 2024-01-01 00:00:00 UTC
        lha_test::writeList(list, pdf, {"2024/B01", "2024/B02"});
    }
    // tmp is declared before the paths built from it, so it is constructed first and tmp.path() is
    // valid in their initializers.
    testing_support::TempDir tmp;
    fs::path pdf = tmp.path() / "PDF";
    fs::path list = tmp.path() / "rp.lst";
    fs::path archive = tmp.path() / "BKUP/BKPDF2024_No1.lzh";
};

}  // namespace

TEST_F(UnlhaTest, PacksTheListedFilesUnderTheirRelativeNames) {
    auto before = lha_test::readTree(pdf);
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    ReadStatus s;
    auto entries = readArchive(archive, &s);
    ASSERT_EQ(s, ReadStatus::End);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.header.path + (e.header.isDirectory ? "/" : ""));
    // Folders come before their files. R0002.PDF sorts before r0001.pdf because names are compared
    // by byte: 'R' is 0x52 and 'r' is 0x72.
    EXPECT_EQ(names,
              (std::vector<std::string>{"2024/B01/", "2024/B01/R0002.PDF", "2024/B01/r0001.pdf",
                                        "2024/B02/", "2024/B02/領収書①.pdf"}));
    // Index 1 is R0002.PDF, written from the random sample, and index 2 is r0001.pdf.
    EXPECT_EQ(entries[1].header.methodId, "-lh0-") << "random data is stored";
    EXPECT_EQ(entries[2].header.methodId, "-lh5-");
    EXPECT_EQ(entries[2].data, before["2024/B01/r0001.pdf"].content);
    EXPECT_EQ(entries[2].header.mtime, 1704067200);
    EXPECT_EQ(lha_test::readTree(pdf), before) << "packed files are never changed or deleted (-d)";
    // The backup folder holds only the archive, so no temporary file is left beside it.
    EXPECT_EQ(lha_test::listing(archive.parent_path()),
              std::vector<std::string>{"BKPDF2024_No1.lzh"});
}

TEST_F(UnlhaTest, AddReplacesAnExistingArchive) {
    // The old file is not an archive; a replaces it without reading it, so the result holds just
    // the 5 listed entries.
    writeFile(archive, "old generation");
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    EXPECT_EQ(readArchive(archive).size(), 5u);
}

TEST_F(UnlhaTest, UpdateKeepsEntriesAndAddsMissingOrNewerFilesOnly) {
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    std::string first = readFile(archive);
    // Same files again: nothing to do, the archive is left byte for byte as it was.
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(readFile(archive), first);

    writeFile(pdf / "2024/B01/r0001.pdf", "newer content");
    // r0001 is made 60 seconds newer than its entry and must replace it; R0002 is made 60 seconds
    // older and must not.
    lha_test::setMtime(pdf / "2024/B01/r0001.pdf", 1704067200 + 60);
    writeFile(pdf / "2024/B01/R0002.PDF", "older content must not win");
    lha_test::setMtime(pdf / "2024/B01/R0002.PDF", 1704067200 - 60);
    writeFile(pdf / "2024/B03/r0009.pdf", "a new month");
    // The new list drops B02 and adds B03.
    lha_test::writeList(list, pdf, {"2024/B01", "2024/B03"});
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);

    auto entries = readArchive(archive);
    std::map<std::string, std::string> byName;
    for (const auto& e : entries) byName[e.header.path] = e.data;
    EXPECT_EQ(byName["2024/B01/r0001.pdf"], "newer content");
    EXPECT_EQ(byName["2024/B01/R0002.PDF"], lha_test::sampleBytes(40000, 2, false));
    EXPECT_EQ(byName["2024/B03/r0009.pdf"], "a new month");
    EXPECT_TRUE(byName.count("2024/B02/領収書①.pdf")) << "entries not listed any more are kept";
    // 7 is the 5 first entries plus the new folder 2024/B03/ and its r0009.pdf; the replaced r0001
    // does not add an entry.
    EXPECT_EQ(entries.size(), 7u);
    // The kept stored entry was copied, not recompressed: its bytes appear unchanged.
    std::string updated = readFile(archive);
    EXPECT_NE(updated.find(lha_test::sampleBytes(40000, 2, false)), std::string::npos);
}

TEST_F(UnlhaTest, UpdateWithoutAnArchiveMakesOne) {
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(readArchive(archive).size(), 5u);
}

// Neither an empty list nor a listed folder with no files replaces or removes the previous
// archive.
TEST_F(UnlhaTest, AnEmptyListIsNothingToPackAndWritesNoArchive) {
    writeFile(archive, "previous archive");
    std::ofstream(list, std::ios::binary) << "";
    EXPECT_EQ(unlha('a', archive, list), kUnlhaNothingToPack);
    fs::create_directories(pdf / "2024/B05");
    lha_test::writeList(list, pdf, {"2024/B05"});
    EXPECT_EQ(unlha('u', archive, list), kUnlhaNothingToPack) << "a month folder without PDFs";
    EXPECT_EQ(readFile(archive), "previous archive");
}

TEST_F(UnlhaTest, FailuresGiveTheirOwnCodeAndLeaveTheTargetAsItWas) {
    writeFile(archive, "previous archive");
    fs::path badList = tmp.path() / "bad.lst";
    // A list line is a quoted base folder, a quoted relative path and -x, ended by CRLF; the B09
    // folder named here does not exist.
    std::ofstream(badList, std::ios::binary) << "\"" << pdf.string() << "/\" \"2024/B09\" -x\r\n";
    struct {
        const char* what;
        std::string command;
        int code;
    } cases[] = {
        {"unknown command", "x \"" + archive.string() + "\" @\"" + list.string() + "\"",
         kUnlhaBadCommandLine},
        {"unknown switch", "a -zz \"" + archive.string() + "\" @\"" + list.string() + "\"",
         kUnlhaBadCommandLine},
        {"no list", "a -a1 \"" + archive.string() + "\"", kUnlhaBadCommandLine},
        {"unclosed quote", "a \"" + archive.string() + " @\"" + list.string() + "\"",
         kUnlhaBadCommandLine},
        {"list missing", "a \"" + archive.string() + "\" @\"" + list.string() + ".gone\"",
         kUnlhaListUnreadable},
        {"listed folder missing", "a \"" + archive.string() + "\" @\"" + badList.string() + "\"",
         kUnlhaFileUnreadable},
        {"corrupt archive for u", "u \"" + archive.string() + "\" @\"" + list.string() + "\"",
         kUnlhaArchiveCorrupt},
        {"target folder missing",
         "a \"" + tmp.str() + "/nowhere/x.lzh\" @\"" + list.string() + "\"", kUnlhaCannotWrite},
    };
    // Each line goes to Unlha as CP932 text with no report buffer. x is not an Unlha command, and
    // the unclosed-quote line has three quote marks, so the last one never closes. For u, the
    // existing file holds plain text that cannot be read as an archive.
    for (const auto& c : cases) {
        EXPECT_EQ(Unlha(nullptr, lha_test::toCp932(c.command).c_str(), nullptr, 0), c.code)
            << c.what;
        EXPECT_EQ(readFile(archive), "previous archive") << c.what;
        EXPECT_EQ(lha_test::listing(archive.parent_path()),
                  std::vector<std::string>{"BKPDF2024_No1.lzh"})
            << c.what;
    }
}

TEST_F(UnlhaTest, AFailureAfterWritingBeganLeavesNoTemporaryFile) {
    writeFile(archive, "previous archive");
    // A name that is not text cannot be stored; it is met while the archive is being written.
    writeFile(pdf / "2024/B02/zz\xFF.pdf", "x");
    // The old archive survives, and its folder gains nothing.
    EXPECT_EQ(unlha('a', archive, list), kUnlhaNameNotStorable);
    EXPECT_EQ(readFile(archive), "previous archive");
    EXPECT_EQ(lha_test::listing(archive.parent_path()),
              std::vector<std::string>{"BKPDF2024_No1.lzh"});
}

TEST_F(UnlhaTest, AListedPathThatIsNoFileIsUnreadable) {
    // A FIFO named directly in the list cannot be packed; found while walking a listed folder, it
    // is skipped instead.
    ASSERT_EQ(::mkfifo((pdf / "2024/B01/pipe.pdf").c_str(), 0600), 0);
    std::ofstream(list, std::ios::binary)
        << "\"" << pdf.string() << "/\" \"2024/B01/pipe.pdf\" -x\r\n";
    EXPECT_EQ(unlha('a', archive, list), kUnlhaFileUnreadable);
    lha_test::writeList(list, pdf, {"2024/B01"});
    EXPECT_EQ(unlha('a', archive, list), kUnlhaOk)
        << "inside a listed folder such files are passed over";
    // Root can read files whatever their permission bits, so this case runs only for other users.
    if (::geteuid() != 0) {
        fs::permissions(pdf / "2024/B01/r0001.pdf", fs::perms::none);
        EXPECT_EQ(unlha('a', archive, list), kUnlhaFileUnreadable);
    }
}

TEST_F(UnlhaTest, ARenameThatFailsGivesCannotWriteAndLeavesNoTemporaryFile) {
    // A folder sits at the archive's path, so putting the new archive in place fails.
    fs::create_directories(archive / "in-the-way");  // a folder where the archive should go
    EXPECT_EQ(unlha('a', archive, list), kUnlhaCannotWrite);
    EXPECT_TRUE(fs::is_directory(archive / "in-the-way"));
    // The listing shows only that folder under the archive's name, so no temporary file remains.
    EXPECT_EQ(lha_test::listing(archive.parent_path()),
              std::vector<std::string>{"BKPDF2024_No1.lzh"});
}

TEST_F(UnlhaTest, TheReportBufferIsFilledAndCut) {
    std::string line = "a \"" + archive.string() + "\" @\"" + list.string() + "\"";
    // The buffer is filled with x so that a missing terminator would show in strlen. A
    // 15-character result means the report was cut to fit 16 bytes with its NUL.
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Unlha(nullptr, lha_test::toCp932(line).c_str(), out, sizeof out), kUnlhaOk);
    EXPECT_EQ(std::strlen(out), sizeof out - 1);
    // A null command line gives BadCommandLine.
    EXPECT_EQ(Unlha(nullptr, nullptr, nullptr, 0), kUnlhaBadCommandLine);
}

TEST_F(UnlhaTest, LargeFilesArePackedInPiecesAndRoundTrip) {
    // Above the in-memory limit, in pieces on both threads: one compressible, one not (its
    // pieces are dropped for the stored bytes).
    std::string text = lha_test::sampleBytes(13 << 20, 3, true);
    // 13 << 20 is 13 MiB per file.
    std::string noise = lha_test::sampleBytes(13 << 20, 4, false);
    writeFile(pdf / "2024/B04/big.pdf", text);
    writeFile(pdf / "2024/B04/noise.pdf", noise);
    lha_test::writeList(list, pdf, {"2024/B04"});
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    ReadStatus s;
    auto entries = readArchive(archive, &s);
    ASSERT_EQ(s, ReadStatus::End);
    // The 3 entries are the B04 folder, then big.pdf and noise.pdf in name order.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].header.methodId, "-lh5-");
    // The comparison uses == inside EXPECT_TRUE, so a mismatch does not print 13 MiB of data.
    EXPECT_TRUE(entries[1].data == text);
    EXPECT_EQ(entries[2].header.methodId, "-lh0-");
    EXPECT_TRUE(entries[2].data == noise);
}

TEST_F(UnlhaTest, FilesOfMixedSizesRoundTripThroughReusedBuffers) {
    // The compressing threads reuse the buffers of earlier files, larger and smaller ones.
    std::vector<std::pair<std::string, std::string>> files;
    // The sizes go up and down, including 0 and 1 byte: 3 MiB, 1000, 2 MiB, 0, 5 MiB, 70000, 1
    // MiB, 1. Even indexes get compressible data and odd ones random data, each with its own seed
    // 20 + k.
    const std::size_t sizes[] = {3 << 20, 1000, 2 << 20, 0, 5 << 20, 70000, 1 << 20, 1};
    for (std::size_t k = 0; k < std::size(sizes); ++k)
        files.emplace_back("2024/B05/f" + std::to_string(k) + ".pdf",
                           lha_test::sampleBytes(sizes[k], 20 + k, k % 2 == 0));
    for (const auto& [name, data] : files) writeFile(pdf / name, data);
    lha_test::writeList(list, pdf, {"2024/B05"});
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    ReadStatus s;
    auto entries = readArchive(archive, &s);
    ASSERT_EQ(s, ReadStatus::End);
    std::map<std::string, std::string> byName;
    for (const auto& e : entries) byName[e.header.path] = e.data;
    // Looking files up by name makes the check independent of entry order.
    for (const auto& [name, data] : files) EXPECT_TRUE(byName[name] == data) << name;
}

TEST_F(UnlhaTest, UpdateRefusesATruncatedOrDamagedArchive) {
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    const std::string good = readFile(archive);
    // The archive is cut at half, two bytes short of the end, and after only 30 bytes. Each cut
    // must be refused and the cut file left exactly as it was.
    for (std::size_t cut : {good.size() / 2, good.size() - 2, std::size_t(30)}) {
        writeFile(archive, good.substr(0, cut));
        EXPECT_EQ(unlha('u', archive, list), kUnlhaArchiveCorrupt) << cut;
        EXPECT_EQ(readFile(archive), good.substr(0, cut));
    }
    std::string flipped = good;
    // A single flipped bit in the middle byte must also be detected.
    flipped[good.size() / 2] ^= 0x40;
    writeFile(archive, flipped);
    EXPECT_EQ(unlha('u', archive, list), kUnlhaArchiveCorrupt);
}
