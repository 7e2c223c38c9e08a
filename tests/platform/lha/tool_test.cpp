// The lzh tool: same command line and exit codes as Unlha, plus l, t and x.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "lha_test_util.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

#ifdef LZH_TOOL

using lha_test::quote;
using lha_test::run;

// Runs the full a, u, l, t, x cycle through the built tool with the switches a batch caller passes
// to Unlha. It then checks that a cut archive, a missing list and an unknown command come back as
// the matching Unlha codes in the exit status.
TEST(LzhTool, PacksListsTestsAndExtractsWithUnlhasCodes) {
    testing_support::TempDir tmp;
    testing_support::writeFile(tmp / "PDF/2024/B01/r0001.pdf",
                               lha_test::sampleBytes(40000, 1, true));
    testing_support::writeFile(tmp / "PDF/2024/B01/領収書.pdf", "receipt");
    lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01"});
    const std::string lzh = quote(LZH_TOOL);
    const std::string arc = quote((tmp / "BKPDF2024_No1.lzh").string());
    // The leading @ marks the argument as a list file, as on the Unlha command line.
    const std::string list = "@" + quote((tmp / "rp.lst").string());
    std::string out;

    // u right after a with the same list must also succeed, since there is nothing newer to add.
    ASSERT_EQ(run(lzh + " a -a1 -d -x1 -r2 -h2 -jm2 " + arc + " " + list, &out), 0) << out;
    EXPECT_EQ(run(lzh + " u -a1 -d -x1 -r2 -h2 -jm2 " + arc + " " + list, &out), 0) << out;
    ASSERT_EQ(run(lzh + " l " + arc, &out), 0);
    EXPECT_NE(out.find("2024/B01/領収書.pdf"), std::string::npos) << out;
    // The 40000 compressible sample bytes lead the listing to show the -lh5- method.
    EXPECT_NE(out.find("-lh5-"), std::string::npos) << out;
    EXPECT_EQ(run(lzh + " t " + arc, &out), 0) << out;
    // -w names the folder to extract below; entries land under their stored relative names, so the
    // receipt appears at x/2024/B01.
    ASSERT_EQ(run(lzh + " x -w " + quote((tmp / "x").string()) + " " + arc, &out), 0) << out;
    EXPECT_EQ(testing_support::readFile(tmp / "x/2024/B01/領収書.pdf"), "receipt");

    std::string bytes = testing_support::readFile(tmp / "BKPDF2024_No1.lzh");
    // Only the first half of the archive's bytes is kept, so t cannot get through the whole
    // archive and must report it as corrupt.
    testing_support::writeFile(tmp / "cut.lzh", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(run(lzh + " t " + quote((tmp / "cut.lzh").string()), &out),
              lha::kUnlhaArchiveCorrupt & 0xFF)
        << "exit statuses keep the low byte of the code";
    EXPECT_EQ(run(lzh + " a " + arc + " @" + quote((tmp / "missing.lst").string()), &out),
              lha::kUnlhaListUnreadable & 0xFF);
    // q is not a command of the tool.
    EXPECT_EQ(run(lzh + " q " + arc, &out), lha::kUnlhaBadCommandLine & 0xFF);
}

// What an operator does to check a year's archive
// and bring one PDF back, and what x and the list must refuse.
TEST(LzhTool, ExtractsNamedEntriesWithTheirTimesAndNeverThroughALinkOrOverAFile) {
    testing_support::TempDir tmp;
    testing_support::writeFile(tmp / "PDF/2024/B01/r0001.pdf",
                               lha_test::sampleBytes(40000, 1, true));
    testing_support::writeFile(tmp / "PDF/2024/B02/r0002.pdf", "second");
    // This mtime must come back both in the listing and on the extracted file.
    lha_test::setMtime(tmp / "PDF/2024/B01/r0001.pdf", 1706745601);
    lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01", "2024/B02"});
    const std::string lzh = quote(LZH_TOOL);
    const std::string arc = quote((tmp / "a.lzh").string());
    const std::string out = quote((tmp / "out").string());
    std::string text;
    ASSERT_EQ(run(lzh + " a " + arc + " @" + quote((tmp / "rp.lst").string()), &text), 0) << text;

    ASSERT_EQ(run(lzh + " l " + arc, &text), 0);
    EXPECT_NE(text.find("2024/B01/r0001.pdf"), std::string::npos) << text;
    // The listing shows the mtime set above written out in full, down to the second.
    EXPECT_NE(text.find("2024-02-01 00:00:01"), std::string::npos) << text;
    EXPECT_NE(text.find("%"), std::string::npos) << "the ratio: " << text;

    // A full entry name after the archive limits extraction to that one entry.
    ASSERT_EQ(run(lzh + " x -w " + out + " " + arc + " 2024/B01/r0001.pdf", &text), 0) << text;
    EXPECT_EQ(testing_support::readFile(tmp / "out/2024/B01/r0001.pdf"),
              lha_test::sampleBytes(40000, 1, true));
    EXPECT_FALSE(std::filesystem::exists(tmp / "out/2024/B02/r0002.pdf")) << "only the named one";
    struct stat st;
    ASSERT_EQ(::stat((tmp / "out/2024/B01/r0001.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1706745601);

    testing_support::writeFile(tmp / "out/2024/B01/r0001.pdf", "the operator's own copy");
    // Without -f an existing file is not overwritten: the status is 10 and the operator's copy
    // stays. A folder name used as the pattern selects every entry below it.
    EXPECT_EQ(run(lzh + " x -w " + out + " " + arc + " 2024/B01", &text), 10) << text;
    EXPECT_EQ(testing_support::readFile(tmp / "out/2024/B01/r0001.pdf"), "the operator's own copy");
    // -f allows the overwrite, so the same extraction now succeeds.
    EXPECT_EQ(run(lzh + " x -f -w " + out + " " + arc + " 2024/B01", &text), 0) << text;
    // A pattern that matches no entry gives status 1.
    EXPECT_EQ(run(lzh + " x -w " + out + " " + arc + " 2024/B07/none.pdf", &text), 1) << text;

    // A link planted in the target folder is not written through, for a file or a folder.
    testing_support::writeFile(tmp / "victim", "not to be touched");
    // out2 has a link in place of the month folder B02, and out3 has a link in place of the file
    // r0002.pdf. Both links point at the victim file.
    std::filesystem::create_directories(tmp / "out2/2024");
    std::filesystem::create_symlink(tmp / "victim", tmp / "out2/2024/B02");
    std::filesystem::create_directories(tmp / "out3/2024/B02");
    std::filesystem::create_symlink(tmp / "victim", tmp / "out3/2024/B02/r0002.pdf");
    // Even with -f, extraction does not follow either link. It stops with status 10, prints a
    // message naming the symbolic link, and leaves the victim unchanged.
    for (const char* target : {"out2", "out3"}) {
        EXPECT_EQ(run(lzh + " x -f -w " + quote((tmp / target).string()) + " " + arc, &text), 10)
            << text;
        EXPECT_NE(text.find("symbolic link"), std::string::npos) << text;
        EXPECT_EQ(testing_support::readFile(tmp / "victim"), "not to be touched");
    }

    // t names a broken entry and goes on to the next.
    std::string bytes = testing_support::readFile(tmp / "a.lzh");
    // The short text "second" appears as is in the archive bytes. Changing its first letter leaves
    // the headers readable, but the entry's data no longer checks out.
    const auto at = bytes.find("second");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'S';
    testing_support::writeFile(tmp / "broken.lzh", bytes);
    // Status 4 means a broken entry, and the output names which one.
    EXPECT_EQ(run(lzh + " t " + quote((tmp / "broken.lzh").string()), &text), 4);
    EXPECT_NE(text.find("broken entry 2024/B02/r0002.pdf"), std::string::npos) << text;

    // A list that is not a regular file is refused at once (no endless read, no wait).
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // /dev/zero would never end and a FIFO with no writer would block on open, so both are refused
    // with status 2 before any reading.
    for (std::string list : {std::string("/dev/zero"), (tmp / "fifo").string()}) {
        EXPECT_EQ(run(lzh + " a " + arc + " @" + quote(list), &text), 2) << text;
        EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
    }
    EXPECT_EQ(run(lzh + " --version", &text), 0);
    // rfind with position 0 can only match at the start, so this checks that the version line
    // begins with the tool's name.
    EXPECT_EQ(text.rfind("lzh (Tarnwick) ", 0), 0u) << text;
    EXPECT_EQ(run(lzh + " --help", &text), 0);
    EXPECT_NE(text.find("exit status"), std::string::npos);
}

// A name component that the system would cut at a NUL ("..\0x" read as "..") must not lead
// a file out of the target folder, whatever the command; l and t refuse it too.
TEST(LzhTool, ANameWithANulOrControlCharacterIsRefusedByEveryCommand) {
    testing_support::TempDir tmp;
    // The length 5 must be given because the literal holds a NUL; built from a plain C string, the
    // name would stop after the two dots.
    const std::string up("..\0x\xFF", 5);
    const std::string hostile = lha_test::level2(
        {std::string(3, '\0'), "\x01victim.txt", "\x02" + up + up + up}, "owned", false);
    testing_support::writeFile(tmp / "evil.lzh", hostile + '\0');
    testing_support::writeFile(tmp / "victim.txt", "the operator's file");
    // Three levels of .. from a/b/target reach tmp, where victim.txt lies. The checks below make
    // sure that file stays untouched and the target stays empty.
    std::filesystem::create_directories(tmp / "a/b/target");
    const std::string lzh = quote(LZH_TOOL);
    const std::string arc = quote((tmp / "evil.lzh").string());
    std::string text;
    // x runs with -f so that a refusal to overwrite cannot be what stops it; l and t only read,
    // yet must refuse the same way.
    const std::string commands[] = {
        "cd " + quote((tmp / "a/b/target").string()) + " && " + lzh + " x -f " + arc,
        lzh + " l " + arc, lzh + " t " + arc};
    for (const auto& c : commands) {
        SCOPED_TRACE(c);
        // Each command exits with status 4, mentions the control character and prints the
        // component with its NUL escaped.
        EXPECT_EQ(run(c, &text), 4) << text;
        EXPECT_NE(text.find("control character"), std::string::npos) << text;
        // The C++ literal is the text ..\x00x, so the NUL is shown as an escape rather than
        // cutting the name off.
        EXPECT_NE(text.find("..\\x00x"), std::string::npos) << "named, escaped: " << text;
        EXPECT_EQ(testing_support::readFile(tmp / "victim.txt"), "the operator's file");
        EXPECT_TRUE(std::filesystem::is_empty(tmp / "a/b/target"));
    }
}

// What an operator types a year later, as LHA users are used to: several archives at once,
// patterns with Japanese names and letter case, -w, p into a pipe, local time.
TEST(LzhTool, ReadingCommandsTakeSeveralArchivesAndPatterns) {
    testing_support::TempDir tmp;
    const std::string lzh = quote(LZH_TOOL);
    // Builds one archive per year with the same layout. Each file's content names its year, so the
    // output shows which archive a file came from.
    for (const char* year : {"2023", "2024"}) {
        const std::string y = year;
        testing_support::writeFile(tmp / ("PDF/" + y + "/B03/R_渡辺電機_0301.pdf"),
                                   "watanabe " + y);
        testing_support::writeFile(tmp / ("PDF/" + y + "/B03/R_Other.PDF"), "other " + y);
        lha_test::setMtime(tmp / ("PDF/" + y + "/B03/R_Other.PDF"), 1709254800);  // 01:00 UTC
        // The same list file is rewritten for each year before packing.
        lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {y + "/B03"}, "*.*");
        std::string out;
        ASSERT_EQ(run(lzh + " a " + quote((tmp / ("BKPDF" + y + "_No1.LZH")).string()) + " @" +
                          quote((tmp / "rp.lst").string()),
                      &out),
                  0)
            << out;
    }
    // Both archives are passed together to each reading command below.
    const std::string both = quote((tmp / "BKPDF2023_No1.LZH").string()) + " " +
                             quote((tmp / "BKPDF2024_No1.LZH").string());
    const std::string w = quote((tmp / "w").string());
    // Each case gives a shell command, its expected status, texts that must appear in the captured
    // output and texts that must not.
    struct {
        const char* what;
        std::string command;
        int status;
        std::vector<std::string> shown, notShown;
    } cases[] = {
        {"t over two archives",
         lzh + " t " + both,
         0,
         {"BKPDF2023_No1.LZH: 3 entries, all CRCs OK", "BKPDF2024_No1.LZH: 3 entries"},
         {}},
        {"l with a Japanese pattern",
         lzh + " l " + both + " '*渡辺*'",
         0,
         {"2023/B03/R_渡辺電機_0301.pdf", "2024/B03/R_渡辺電機_0301.pdf"},
         {"R_Other"}},
        {"letter case counts",
         lzh + " l " + both + " '*/r_other.pdf'",
         1,
         {"no entry matches */r_other.pdf"},
         {}},
        {"-i folds it",
         lzh + " l -i " + both + " '*/r_other.pdf'",
         0,
         {"2024/B03/R_Other.PDF"},
         {}},
        {"local time",
         "TZ=Asia/Tokyo " + lzh + " l " + both + " '*Other*'",
         0,
         {"2024-03-01 10:00:00"},
         {}},
        {"--utc",
         "TZ=Asia/Tokyo " + lzh + " l --utc " + both + " '*Other*'",
         0,
         {"2024-03-01 01:00:00", "time (UTC)"},
         {}},
        {"p into a pipe",
         lzh + " p " + both + " '*渡辺*' | cat",
         0,
         {"watanabe 2023watanabe 2024"},
         {}},
        {"p into a closed pipe is a write error",
         "{ sleep 0.3; " + lzh + " p " + both + "; echo status $? >&2; } | true",
         0,
         {"cannot write to stdout", "status 5"},
         {}},
        {"x -w with a folder's name",
         lzh + " x -w " + w + " " + quote((tmp / "BKPDF2024_No1.LZH").string()) + " 2024/B03",
         0,
         {},
         {}},
        {"x again refuses to overwrite",
         lzh + " x -w " + w + " " + quote((tmp / "BKPDF2024_No1.LZH").string()),
         10,
         {"exists; not overwritten"},
         {}},
        {"a missing archive among others",
         lzh + " t " + both + " " + quote((tmp / "none.lzh").string()),
         4,
         {"cannot open", "none.lzh"},
         {}},
        {"an unknown option", lzh + " l -z " + both, 1, {"unknown option -z", "usage: "}, {}},
        {"a folder given where a pattern goes",
         "cd " + w + " && " + lzh + " x " + both + " " + quote((tmp / "elsewhere").string()),
         1,
         {"to extract below a folder, give -w FOLDER"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // Commands run under bash -c because they use pipes, braces, $?, cd && and TZ= prefixes;
        // quote makes the whole command a single argument.
        EXPECT_EQ(run("bash -c " + quote(c.command), &out), c.status) << out;
        // On a failure, the missing text and the full output are both printed.
        for (const auto& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
        for (const auto& s : c.notShown)
            EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
    }
    // This file was left by the x -w case, which extracted only the 2024 archive into w.
    EXPECT_EQ(testing_support::readFile(tmp / "w/2024/B03/R_渡辺電機_0301.pdf"), "watanabe 2024");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "w/2024/B03/R_Other.PDF").c_str(), &st), 0);
    // The extracted file gets its stored mtime back, the instant set when the archives were built.
    EXPECT_EQ(st.st_mtime, 1709254800);

    // x without -w extracts into the current folder; the program names itself as called.
    std::filesystem::create_directories(tmp / "here");
    // The link gives the program a different name, to check that its usage line uses the name it
    // was called by.
    std::filesystem::create_symlink(LZH_TOOL, tmp / "tarnwick-lzh");
    std::string out;
    // Without -w, x extracts into the current folder; the pattern picks the R_Other file out of
    // both archives.
    EXPECT_EQ(
        run("cd " + quote((tmp / "here").string()) + " && ../tarnwick-lzh x " + both + " '*Other*'",
            &out),
        0)
        << out;
    EXPECT_EQ(testing_support::readFile(tmp / "here/2023/B03/R_Other.PDF"), "other 2023");
    // x with no archive is a command-line error with status 1, and the usage line starts with the
    // called name.
    EXPECT_EQ(run(quote((tmp / "tarnwick-lzh").string()) + " x", &out), 1);
    EXPECT_EQ(out.rfind("usage: tarnwick-lzh ", 0), 0u) << out;
}

// The same operations with the classic Unix archiver (LHA_PEER), where it has them: what
// each extracts or prints is the same, both list local time, both refuse a damaged archive.
TEST(LzhTool, ReadingCommandsAgreeWithTheClassicArchiver) {
    // The test runs only when LHA_PEER points at another archiver; an empty value counts as unset.
    const char* peerPath = std::getenv("LHA_PEER");
    if (!peerPath || !*peerPath) GTEST_SKIP() << "LHA_PEER is not set";
    testing_support::TempDir tmp;
    // The current time is rounded down to a whole minute and moved back one day. This keeps the
    // file recent, and the HH:MM computed below cannot differ from the listing because of seconds.
    // Example: 100000 / 60 * 60 = 99960, and minus 86400 gives 13560.
    const std::int64_t recent = std::time(nullptr) / 60 * 60 - 86400;  // listed with its hour
    testing_support::writeFile(tmp / "PDF/2024/B03/R_渡辺電機_0301.pdf",
                               lha_test::sampleBytes(30000, 5, true));
    testing_support::writeFile(tmp / "PDF/2024/B03/R_Other.PDF", "other");
    testing_support::writeFile(tmp / "PDF/2024/B04/見積.pdf", "estimate");
    lha_test::setMtime(tmp / "PDF/2024/B03/R_渡辺電機_0301.pdf", 1709254800);
    lha_test::setMtime(tmp / "PDF/2024/B03/R_Other.PDF", recent);
    lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B03", "2024/B04"}, "*.*");
    const std::string arc = quote((tmp / "a.lzh").string());
    std::string out, peerOut;
    ASSERT_EQ(run(quote(LZH_TOOL) + " a " + arc + " @" + quote((tmp / "rp.lst").string()), &out), 0)
        << out;
    std::string broken = testing_support::readFile(tmp / "a.lzh");
    // Flipping one bit in the middle byte makes the damaged archive that both tools are run on at
    // the end.
    broken[broken.size() / 2] ^= 0x40;
    testing_support::writeFile(tmp / "broken.lzh", broken);
    // The peer takes its switches joined to the command letter (xqw=, pq, tq) and gets the same
    // name-code option in every command.
    const std::string ours = quote(LZH_TOOL), peer = quote(peerPath) + " ",
                      utf8 = " --system-kanji-code=utf8 ";
    struct {
        const char* what;
        std::string ourCommand, peerCommand;
        const char* ourTree;  // extracted trees compared when given
        const char* peerTree;
    } cases[] = {
        {"x with a Japanese pattern",
         ours + " x -w " + quote((tmp / "o1").string()) + " " + arc + " '*渡辺*'",
         peer + "xqw=" + quote((tmp / "p1").string()) + utf8 + arc + " '*渡辺*'", "o1", "p1"},
        {"x of everything", ours + " x -w " + quote((tmp / "o2").string()) + " " + arc,
         peer + "xqw=" + quote((tmp / "p2").string()) + utf8 + arc, "o2", "p2"},
        {"p into a pipe", ours + " p " + arc + " 2024/B03/R_渡辺電機_0301.pdf | od -c",
         peer + "pq" + utf8 + arc + " 2024/B03/R_渡辺電機_0301.pdf | od -c", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both commands must succeed before their results are compared.
        ASSERT_EQ(run("bash -c " + quote(c.ourCommand), &out), 0) << out;
        ASSERT_EQ(run("bash -c " + quote(c.peerCommand), &peerOut), 0) << peerOut;
        if (c.ourTree) {
            EXPECT_EQ(lha_test::readTree(tmp / c.ourTree), lha_test::readTree(tmp / c.peerTree));
            // This guards against two empty trees comparing equal.
            EXPECT_FALSE(lha_test::readTree(tmp / c.ourTree).empty());
        } else {
            // For p, the od -c dumps of both outputs are compared whole.
            EXPECT_EQ(out, peerOut);
        }
    }
    // Both list local time: the same hour and minute for a recent file.
    char hhmm[8];
    const std::time_t t = static_cast<std::time_t>(recent);
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // The expected HH:MM is computed in this process with TZ set to Asia/Tokyo. tzset makes
    // localtime_r see the new zone, and TZ is cleared and tzset called again afterwards.
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &tm);
    ::unsetenv("TZ");
    ::tzset();
    ASSERT_EQ(run("TZ=Asia/Tokyo " + ours + " l " + arc + " '*Other*'", &out), 0);
    ASSERT_EQ(run("TZ=Asia/Tokyo " + peer + "l" + utf8 + arc, &peerOut), 0);
    // Our listing is expected to show seconds after the minute, hence the trailing colon; the peer
    // is checked only for HH:MM.
    EXPECT_NE(out.find(std::string(hhmm) + ":"), std::string::npos) << hhmm << "\n" << out;
    EXPECT_NE(peerOut.find(hhmm), std::string::npos) << hhmm << "\n" << peerOut;
    // Both refuse a damaged archive.
    EXPECT_NE(run(ours + " t " + quote((tmp / "broken.lzh").string()), &out), 0);
    // Each tool only has to exit nonzero; the two codes are not compared with each other.
    EXPECT_NE(run(peer + "tq " + quote((tmp / "broken.lzh").string()), &peerOut), 0);
}

#endif
