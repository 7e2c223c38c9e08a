// Archives made here, checked by the independent readers installed on the machine (lhasa,
// bsdtar, 7-Zip): listed, tested, extracted, and the extracted files compared with the
// sources byte for byte, with their names and times. Archives made by jlha are read here.
// A reader test is skipped only when that reader program is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "lha_test_util.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/cp932.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace lha;
using lha_test::quote;
using lha_test::run;

namespace {

constexpr std::int64_t kTime = 1706745601;  // 2024-02-01 00:00:01 UTC: odd seconds survive

struct Source {
    std::string name;  // entry name, UTF-8
    std::string content;
};

std::vector<Source> sources() {
    return {
        {"2024/B01/r0001.pdf", lha_test::sampleBytes(300000, 21, true)},
        {"2024/B01/R0002.PDF", lha_test::sampleBytes(70000, 22, false)},  // all capitals, stored
        {"2024/B02/領収書.pdf", lha_test::sampleBytes(5000, 23, true)},
        {"2024/B02/ソフト①～髙.pdf", "0x5C trail byte and CP932-only characters"},
        {"2024/B02/empty.pdf", ""},
        {"2024/B03/café.pdf", "a name CP932 cannot hold"},
        // Large enough to be compressed in pieces on both threads and joined bit to bit;
        // the second does not shrink and is stored after all.
        {"2024/B03/large.pdf", lha_test::sampleBytes(4500000, 24, true)},
        {"2024/B03/large-random.pdf", lha_test::sampleBytes(4300000, 25, false)},
        // Blocks cut where the pages change kind.
        {"2024/B03/db-pages.pdf", lha_test::databasePages(700000, 26)},
    };
}

// How a reader names a file it extracted: "exact" UTF-8, or the raw CP932 bytes (lhasa),
// or raw bytes with 0x5C taken as a separator (7-Zip). Characters CP932 lacks show as '_'
// to readers that ignore the Unicode name header.
enum class Naming { Exact, RawCp932, RawCp932SplitAt5C };

std::string expectedName(const std::string& name, Naming naming) {
    if (naming == Naming::Exact) return name;
    std::string n = name == "2024/B03/café.pdf" ? "2024/B03/caf_.pdf" : lha_test::toCp932(name);
    if (naming == Naming::RawCp932SplitAt5C) std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

class Readers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& s : sources()) {
            testing_support::writeFile(tmp / ("PDF/" + s.name), s.content);
            lha_test::setMtime(tmp / ("PDF/" + s.name), kTime);
        }
        lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01", "2024/B02", "2024/B03"});
        ASSERT_EQ(lha_test::unlha('a', archive, tmp / "rp.lst"), kUnlhaOk);
    }

    void checkExtraction(const std::string& program, const std::string& list,
                         const std::string& test, const std::string& extract, Naming naming) {
        if (!lha_test::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
        std::string out;
        ASSERT_EQ(run(list, &out), 0) << out;
        EXPECT_NE(out.find("r0001.pdf"), std::string::npos) << out;
        EXPECT_NE(out.find("R0002.PDF"), std::string::npos) << out;
        ASSERT_EQ(run(test, &out), 0) << out;
        fs::create_directories(tmp / "x");
        ASSERT_EQ(run("cd " + quote((tmp / "x").string()) + " && " + extract, &out), 0) << out;

        auto tree = lha_test::readTree(tmp / "x");
        std::map<std::string, lha_test::TreeFile> expected;
        for (const auto& s : sources()) expected[expectedName(s.name, naming)] = {s.content, kTime};
        EXPECT_EQ(tree.size(), expected.size());
        for (const auto& [name, file] : expected) {
            auto found = tree.find(name);
            ASSERT_NE(found, tree.end()) << program << " lost " << name;
            EXPECT_TRUE(found->second.content == file.content) << name;
            EXPECT_EQ(found->second.mtime, kTime) << name;
        }
    }

    testing_support::TempDir tmp;
    fs::path archive = tmp / "BKPDF2024_No1.lzh";
};

}  // namespace

TEST_F(Readers, LhasaListsTestsAndExtractsOurArchives) {
    std::string a = quote(archive.string());
    checkExtraction("lhasa", "lhasa l " + a, "lhasa t " + a, "lhasa xq " + a, Naming::RawCp932);
}

TEST_F(Readers, BsdtarListsTestsAndExtractsOurArchivesWithJapaneseNames) {
    std::string a = quote(archive.string());
    checkExtraction("bsdtar", "bsdtar tf " + a,
                    "bsdtar tf " + a + " >/dev/null && bsdtar xOf " + a + " >/dev/null",
                    "bsdtar xf " + a, Naming::Exact);
}

TEST_F(Readers, SevenZipListsTestsAndExtractsOurArchives) {
    std::string a = quote(archive.string());
    checkExtraction("7zz", "7zz l " + a, "7zz t " + a, "7zz x -bd -y " + a,
                    Naming::RawCp932SplitAt5C);
}

TEST_F(Readers, OurReaderRestoresEveryNameExactly) {
    std::string bytes = testing_support::readFile(archive);
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    EntryHeader h;
    std::map<std::string, std::string> got;
    while (r.next(h) == ReadStatus::Entry) {
        VectorSink sink;
        ASSERT_EQ(r.extract(sink), ReadStatus::Entry);
        if (!h.isDirectory) got[h.path] = std::string(sink.bytes().begin(), sink.bytes().end());
        if (!h.isDirectory) {
            EXPECT_EQ(h.mtime, kTime);
        }
    }
    for (const auto& s : sources()) EXPECT_EQ(got[s.name], s.content) << s.name;
}

TEST(JlhaArchives, AreReadCorrectlyForEveryMethodItWrites) {
    if (!lha_test::haveProgram("jlha")) GTEST_SKIP() << "jlha is not installed";
    testing_support::TempDir tmp;
    std::map<std::string, std::string> files = {
        {"B01/r0001.pdf", lha_test::sampleBytes(200000, 31, true)},
        {"B01/r0002.pdf", lha_test::sampleBytes(30000, 32, false)},
        {"B02/zeros.pdf", std::string(100000, '\0')},
        {"B02/one.pdf", "1"},
    };
    for (const auto& [name, content] : files)
        testing_support::writeFile(tmp / ("src/" + name), content);
    for (const char* method : {"5", "6", "7"}) {
        SCOPED_TRACE(std::string("-lh") + method + "-");
        fs::path arc = tmp / (std::string("j") + method + ".lzh");
        std::string out;
        ASSERT_EQ(run("cd " + quote((tmp / "src").string()) + " && jlha ao" + method + "q " +
                          quote(arc.string()) + " B01 B02",
                      &out),
                  0)
            << out;
        std::string bytes = testing_support::readFile(arc);
        MemorySource src(bytes.data(), bytes.size());
        ArchiveReader r(src);
        EntryHeader h;
        std::map<std::string, std::string> got;
        ReadStatus s;
        bool sawMethod = false;
        while ((s = r.next(h)) == ReadStatus::Entry) {
            VectorSink sink;
            ASSERT_EQ(r.extract(sink), ReadStatus::Entry) << h.path << " " << r.lastError();
            if (h.isDirectory) continue;
            got[h.path] = std::string(sink.bytes().begin(), sink.bytes().end());
            sawMethod |= h.methodId == std::string("-lh") + method + "-";
        }
        EXPECT_EQ(s, ReadStatus::End);
        EXPECT_TRUE(sawMethod);
        EXPECT_EQ(got, files);
    }
}

// The classic archiver extracts what we compress from database pages: pieces on both
// threads, 4-byte chains, blocks cut where the pages change kind.
TEST(ClassicArchiver, ExtractsOurCompressedDatabasePages) {
    const char* peer = std::getenv("LHA_PEER");
    if (!peer || !*peer) GTEST_SKIP() << "LHA_PEER is not set";
    testing_support::TempDir tmp;
    const std::string pages = lha_test::databasePages(5000000, 27);
    testing_support::writeFile(tmp / "DATA/ZNpdf.mdb", pages);
    // As the second stage lists its copies: the folder, then the file.
    testing_support::writeFile(tmp / "db.lst",
                               "\"" + (tmp / "DATA").string() + "/\" \"ZNpdf.mdb\"\r\n");
    const fs::path ours = tmp / "BKDB2024_No1.lzh";
    ASSERT_EQ(lha_test::unlha('a', ours, tmp / "db.lst"), kUnlhaOk);
    std::string out;
    fs::create_directories(tmp / "x");
    ASSERT_EQ(run("cd " + quote((tmp / "x").string()) + " && " + quote(peer) + " xq " +
                      quote(ours.string()),
                  &out),
              0)
        << out;
    EXPECT_TRUE(testing_support::readFile(tmp / "x/ZNpdf.mdb") == pages);
}

// The classic Unix LHA archiver, when LHA_PEER names its program: it extracts our archives
// with every name that CP932 holds exactly, and we read its archives' names, half-width
// katakana included (it writes CP932 with no code-page header).
TEST(ClassicArchiver, NamesCrossBothWaysExactly) {
    const char* peer = std::getenv("LHA_PEER");
    if (!peer || !*peer) GTEST_SKIP() << "LHA_PEER is not set";
    testing_support::TempDir tmp;
    const std::vector<std::string> exact = {"2024/B01/R0002.PDF", "2024/B01/ソフト①～髙.pdf",
                                            "2024/B01/ﾏｽ.pdf", "2024/B02/領収書 表示.pdf"};
    for (const auto& n : exact) testing_support::writeFile(tmp / ("PDF/" + n), n);
    testing_support::writeFile(tmp / "PDF/2024/B02/見積〜é.pdf", "not exact CP932");
    lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01", "2024/B02"});
    const fs::path ours = tmp / "ours.lzh";
    ASSERT_EQ(lha_test::unlha('a', ours, tmp / "rp.lst"), kUnlhaOk);
    const std::string lha = quote(peer) + " ";
    const std::string utf8 = " --system-kanji-code=utf8 ";
    std::string out;
    fs::create_directories(tmp / "x");
    ASSERT_EQ(
        run("cd " + quote((tmp / "x").string()) + " && " + lha + "xq" + utf8 + quote(ours.string()),
            &out),
        0)
        << out;
    auto tree = lha_test::readTree(tmp / "x");
    for (const auto& n : exact) EXPECT_EQ(tree[n].content, n) << n;

    ASSERT_EQ(run("cd " + quote((tmp / "PDF").string()) + " && " + lha + "cq" + utf8 +
                      quote((tmp / "peer.lzh").string()) + " 2024/B01",
                  &out),
              0)
        << out;
    std::string bytes = testing_support::readFile(tmp / "peer.lzh");
    MemorySource src(bytes.data(), bytes.size());
    ArchiveReader r(src);
    EntryHeader h;
    std::set<std::string> names;
    while (r.next(h) == ReadStatus::Entry)
        if (!h.isDirectory) names.insert(h.path);
    EXPECT_EQ(names, (std::set<std::string>{exact[0], exact[1], exact[2]}));
}
