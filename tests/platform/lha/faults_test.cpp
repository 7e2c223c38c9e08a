// Faults found in the archiver, each shown by a case that failed before its mend: names that
// differ only in letter case or in a character CP932 holds one way, private archives,
// names from Windows, files too large for the format, and odd things in month folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lha_test_util.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/cp932.h"
#include "platform/lha/names.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace lha;
using lha_test::unlha;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Every file entry of an archive: name -> content (a name twice fails the test).
std::map<std::string, std::string> contents(const fs::path& archive) {
    std::string bytes = readFile(archive);
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    EntryHeader h;
    std::map<std::string, std::string> out;
    while (r.next(h) == ReadStatus::Entry) {
        VectorSink sink;
        EXPECT_EQ(r.extract(sink), ReadStatus::Entry) << h.path;
        if (h.isDirectory) continue;
        EXPECT_TRUE(
            out.emplace(h.path, std::string(sink.bytes().begin(), sink.bytes().end())).second)
            << "twice: " << h.path;
    }
    return out;
}

class Faults : public ::testing::Test {
  protected:
    void pdf(const std::string& rel, const std::string& content, std::int64_t mtime = 1704067200) {
        writeFile(base / rel, content);
        lha_test::setMtime(base / rel, mtime);
    }
    PackReport pack(char command, RunOptions opt = {}) {
        std::string line = std::string(1, command) + " -a1 -d -x1 -r2 -h2 -jm2 \"" +
                           archive.string() + "\" @\"" + list.string() + "\"";
        return runCommand(line, opt);
    }
    testing_support::TempDir tmp;
    fs::path base = tmp / "PDF";
    fs::path list = tmp / "rp.lst";
    fs::path archive = tmp / "BKPDF2024_No1.lzh";
};

}  // namespace

// With A.pdf and a.pdf in a folder and a.pdf changed, "u" kept two a.pdf
// entries and dropped A.pdf.
TEST_F(Faults, UpdateKeepsNamesThatDifferOnlyInLetterCaseApart) {
    pdf("2024/B01/A.pdf", "upper");
    pdf("2024/B01/a.pdf", "lower");
    lha_test::writeList(list, base, {"2024/B01"});
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    pdf("2024/B01/a.pdf", "lower, changed", 1704067200 + 60);
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(contents(archive),
              (std::map<std::string, std::string>{{"2024/B01/A.pdf", "upper"},
                                                  {"2024/B01/a.pdf", "lower, changed"}}));
    // A name whose case changed on disk still replaces its one entry.
    fs::rename(base / "2024/B01/A.pdf", base / "2024/B01/b.pdf");
    fs::remove(base / "2024/B01/a.pdf");
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    fs::rename(base / "2024/B01/b.pdf", base / "2024/B01/B.PDF");
    pdf("2024/B01/B.PDF", "renamed and changed", 1704067200 + 120);
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(contents(archive),
              (std::map<std::string, std::string>{{"2024/B01/B.PDF", "renamed and changed"}}));
}

// Characters CP932 holds one way made two names one.
TEST_F(Faults, NamesThatCp932HoldsOnlyOneWayComeBackExactly) {
    const std::vector<std::string> names = {"見積〜.pdf", "見積～.pdf", "a‖b.pdf",
                                            "a∥b.pdf",    "x−y.pdf",    "x－y.pdf",
                                            "em—.pdf",    "¢£¬.pdf",    "café.pdf"};
    std::map<std::string, std::string> expected;
    for (const auto& n : names) {
        pdf("2024/B01/" + n, n);
        expected["2024/B01/" + n] = n;
    }
    lha_test::writeList(list, base, {"2024/B01"});
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    EXPECT_EQ(contents(archive), expected);
    const std::string first = readFile(archive);
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(readFile(archive), first) << "nothing new: nothing appended";

    struct {
        const char* text;
        bool exact;
    } rule[] = {{"領収書①髙～.pdf", true},
                {"見積〜.pdf", false},
                {"‖", false},
                {"−", false},
                {"—", false},
                {"¢", false},
                {"é", false},
                {"ﾏｽ", true}};
    for (const auto& c : rule) EXPECT_EQ(toExactCp932(c.text).has_value(), c.exact) << c.text;
}

// Archives were always 0644.
TEST_F(Faults, ANewArchiveFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    pdf("2024/B01/r.pdf", "receipt");
    lha_test::writeList(list, base, {"2024/B01"});
    const mode_t old = ::umask(077);
    const int code = unlha('a', archive, list);
    ::umask(old);
    ASSERT_EQ(code, kUnlhaOk);
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ::chmod(archive.c_str(), 0640);
    pdf("2024/B01/s.pdf", "another");
    for (char command : {'u', 'a'}) {
        ASSERT_EQ(unlha(command, archive, list), kUnlhaOk);
        struct stat st;
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << command;
        pdf("2024/B01/t.pdf", "more", 1704067200 + 300);
    }
}

// Names in archives without a code-page header were read as UTF-8 first.
TEST(NameDecoding, TheArchivesMarksDecideAndCp932WinsWhenBytesAreAmbiguous) {
    const std::string katakana = lha_test::toCp932("ﾏｽ.pdf");  // CF BD: also UTF-8 for Ͻ
    const std::string cp932 = lha_test::toCp932("領収書.pdf");
    struct {
        const char* what;
        std::string bytes;
        std::optional<std::uint32_t> codePage;
        std::uint8_t os;
        std::string expected;
    } cases[] = {
        {"half-width katakana, Unix", katakana, std::nullopt, 'U', "ﾏｽ.pdf"},
        {"half-width katakana, generic", katakana, std::nullopt, 0, "ﾏｽ.pdf"},
        {"half-width katakana, MS-DOS", katakana, std::nullopt, 'M', "ﾏｽ.pdf"},
        {"CP932 kanji", cp932, std::nullopt, 'U', "領収書.pdf"},
        {"Japanese UTF-8 from a Unix tool", "領収書.pdf", std::nullopt, 'U', "領収書.pdf"},
        {"UTF-8 that is also CP932, MS-DOS", "あい", std::nullopt, 'M',
         cp932ToUtf8("あい").value()},
        {"code page 932 given", katakana, 932u, 'U', "ﾏｽ.pdf"},
        {"code page 65001 given", "Ͻ.pdf", 65001u, 'M', "Ͻ.pdf"},
        {"Latin-1 as a last resort", "caf\xE9", std::nullopt, 'U', "café"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeStoredName(c.bytes, c.codePage, c.os), c.expected) << c.what;
}

// A file of 4 GiB was refused only after everything was compressed.
TEST_F(Faults, AFileOfFourGibIsRefusedWhileListingNamingIt) {
    pdf("2024/B01/a.pdf", lha_test::sampleBytes(100000, 1, true));
    writeFile(base / "2024/B02/huge.pdf", "");
    ASSERT_EQ(::truncate((base / "2024/B02/huge.pdf").c_str(), 4ll << 30), 0);  // sparse
    // B09 is missing: a walk that went on past the huge file would report that instead.
    lha_test::writeList(list, base, {"2024/B01", "2024/B02", "2024/B09"});
    writeFile(archive, "previous");
    char out[512] = {};
    std::string line = "a \"" + archive.string() + "\" @\"" + list.string() + "\"";
    EXPECT_EQ(Unlha(nullptr, lha_test::toCp932(line).c_str(), out, sizeof out),
              kUnlhaNameNotStorable);
    EXPECT_NE(std::string(out).find("huge.pdf"), std::string::npos) << out;
    EXPECT_EQ(readFile(archive), "previous");
    EXPECT_EQ(lha_test::listing(tmp.path()),
              (std::vector<std::string>{"BKPDF2024_No1.lzh", "PDF", "rp.lst"}));
}

// A name in CP932 bytes (copied from Windows) stopped the whole archive.
TEST_F(Faults, ANameInCp932BytesIsStoredAsItIs) {
    const std::string raw = lha_test::toCp932("領収書①.pdf");
    pdf("2024/B01/" + raw, "from Windows");
    pdf("2024/B01/plain.pdf", "plain");
    lha_test::writeList(list, base, {"2024/B01"});
    ASSERT_EQ(unlha('a', archive, list), kUnlhaOk);
    const std::string bytes = readFile(archive);
    EXPECT_NE(bytes.find(raw), std::string::npos) << "the bytes are in the header as they were";
    EXPECT_EQ(contents(archive),
              (std::map<std::string, std::string>{{"2024/B01/領収書①.pdf", "from Windows"},
                                                  {"2024/B01/plain.pdf", "plain"}}));
    ASSERT_EQ(unlha('u', archive, list), kUnlhaOk);
    EXPECT_EQ(readFile(archive), bytes) << "the next update finds it in the archive";
    if (lha_test::haveProgram("lhasa")) {
        fs::create_directories(tmp / "x");
        ASSERT_EQ(lha_test::run("cd " + lha_test::quote((tmp / "x").string()) + " && lhasa xq " +
                                lha_test::quote(archive.string())),
                  0);
        EXPECT_EQ(readFile(tmp / "x/2024/B01" / raw), "from Windows")
            << "a reader that writes names raw gives back the same bytes";
    }

    pdf("2024/B01/bad\xFF\xFE.pdf", "neither UTF-8 nor CP932");
    PackReport r = pack('a');
    EXPECT_EQ(r.code, kUnlhaNameNotStorable);
    EXPECT_NE(r.message.find((base / "2024/B01/bad\xFF\xFE.pdf").string()), std::string::npos)
        << r.message;
}

// 2200-01-01 came back as 2063-11-24 and 1960-06-01 as 2096-07-07; a second "u" then saw
// the wrapped times as older or newer than the files.
TEST_F(Faults, TimesBeyondThe32BitRangeComeBackExactly) {
    pdf("2024/B01/future.pdf", "2200", 7258118400);
    pdf("2024/B01/past.pdf", "1960", -302486400);
    lha_test::writeList(list, base, {"2024/B01"});
    ASSERT_EQ(pack('a').code, kUnlhaOk);
    std::map<std::string, std::int64_t> times;
    const std::string bytes = readFile(archive);
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    EntryHeader h;
    while (r.next(h) == ReadStatus::Entry) times[h.path] = h.mtime;
    EXPECT_EQ(times["2024/B01/future.pdf"], 7258118400);
    EXPECT_EQ(times["2024/B01/past.pdf"], -302486400);
    PackReport again = pack('u');
    EXPECT_EQ(again.code, kUnlhaOk);
    EXPECT_EQ(again.filesWritten, 0) << "nothing is newer than itself";
}

// A file name with a line break was packed, and the read-back (or any later reader) could
// not take it back; it is refused while listing, named with the break shown.
TEST_F(Faults, AFileNameWithAControlCharacterIsRefusedNamingItEscaped) {
    pdf("2024/B01/a\nb.pdf", "x");
    lha_test::writeList(list, base, {"2024/B01"});
    PackReport refused = pack('a');
    EXPECT_EQ(refused.code, kUnlhaNameNotStorable);
    EXPECT_NE(refused.message.find("a\\x0Ab.pdf"), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find("control character"), std::string::npos) << refused.message;
}
