// The lzh tool: same command line and exit codes as Unlha, plus l, t and x.
#include <gtest/gtest.h>

#include "lha_test_util.h"
#include "platform/lha/unlha.h"
#include "temp_dir.h"

#ifdef LZH_TOOL

using lha_test::quote;
using lha_test::run;

TEST(LzhTool, PacksListsTestsAndExtractsWithUnlhasCodes) {
    testing_support::TempDir tmp;
    testing_support::writeFile(tmp / "PDF/2024/B01/r0001.pdf",
                               lha_test::sampleBytes(40000, 1, true));
    testing_support::writeFile(tmp / "PDF/2024/B01/領収書.pdf", "receipt");
    lha_test::writeList(tmp / "rp.lst", tmp / "PDF", {"2024/B01"});
    const std::string lzh = quote(LZH_TOOL);
    const std::string arc = quote((tmp / "BKPDF2024_No1.lzh").string());
    const std::string list = "@" + quote((tmp / "rp.lst").string());
    std::string out;

    ASSERT_EQ(run(lzh + " a -a1 -d -x1 -r2 -h2 -jm2 " + arc + " " + list, &out), 0) << out;
    EXPECT_EQ(run(lzh + " u -a1 -d -x1 -r2 -h2 -jm2 " + arc + " " + list, &out), 0) << out;
    ASSERT_EQ(run(lzh + " l " + arc, &out), 0);
    EXPECT_NE(out.find("2024/B01/領収書.pdf"), std::string::npos) << out;
    EXPECT_NE(out.find("-lh5-"), std::string::npos) << out;
    EXPECT_EQ(run(lzh + " t " + arc, &out), 0) << out;
    ASSERT_EQ(run(lzh + " x " + arc + " " + quote((tmp / "x").string()), &out), 0) << out;
    EXPECT_EQ(testing_support::readFile(tmp / "x/2024/B01/領収書.pdf"), "receipt");

    std::string bytes = testing_support::readFile(tmp / "BKPDF2024_No1.lzh");
    testing_support::writeFile(tmp / "cut.lzh", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(run(lzh + " t " + quote((tmp / "cut.lzh").string()), &out),
              lha::kUnlhaArchiveCorrupt & 0xFF)
        << "exit statuses keep the low byte of the code";
    EXPECT_EQ(run(lzh + " a " + arc + " @" + quote((tmp / "missing.lst").string()), &out),
              lha::kUnlhaListUnreadable & 0xFF);
    EXPECT_EQ(run(lzh + " q " + arc, &out), lha::kUnlhaBadCommandLine & 0xFF);
}

#endif
