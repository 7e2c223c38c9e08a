// The response file: its grammar, the name filter, and what it selects on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "lha_test_util.h"
#include "platform/lha/list_file.h"
#include "temp_dir.h"

using namespace lha;

TEST(ListFile, ParsesTheLinesTheSystemWrites) {
    // The first path uses a backslash and the second line has unquoted "|" filters. The blank line
    // yields no entry, and the last line gives only a base.
    std::string text = lha_test::toCp932(
        "\"/inst/PDF/\" \"2024\\B01\" \"|*.pdf\" -x \r\n"
        "\r\n"
        "\"/inst/領収書 PDF/\" \"2024/B02\" \"2024/B03/\" |*.PDF |r?.txt -x\n"
        "/plain/base\n");
    std::string error;
    auto lines = parseListFile(text, &error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0].base, "/inst/PDF/");
    // The backslash comes back as "/".
    EXPECT_EQ((*lines)[0].paths, std::vector<std::string>{"2024/B01"});
    EXPECT_EQ((*lines)[0].filters, std::vector<std::string>{"*.pdf"});
    EXPECT_EQ((*lines)[1].base, "/inst/領収書 PDF/");
    // The trailing slash of "2024/B03/" is dropped, while the base keeps its trailing slash.
    EXPECT_EQ((*lines)[1].paths, (std::vector<std::string>{"2024/B02", "2024/B03"}));
    EXPECT_EQ((*lines)[1].filters, (std::vector<std::string>{"*.PDF", "r?.txt"}));
    EXPECT_EQ((*lines)[2].paths, std::vector<std::string>{""}) << "no path: the base folder itself";
}

TEST(ListFile, RejectsWhatCannotBeTakenSafely) {
    // Every case must both fail and leave a non-empty error.
    struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"unclosed quote", "\"/a/\" \"b\r\n"},
        {"climbs out of the base", "\"/a/\" \"../etc\"\r\n"},
        {"climbs out in the middle", "\"/a/\" \"2024/../../x\"\r\n"},
        {"absolute relative path", "\"/a/\" \"/etc\"\r\n"},
        {"not CP932", std::string("\"/a/\" \"\x81\x20\"\r\n")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseListFile(c.text, &error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

// matchesFilter compares the whole name, ignores letter case, and lets '*' match nothing, as
// ".pdf" and "" show.
TEST(ListFile, FilterMatchesNamesIgnoringLetterCase) {
    struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"r0001.pdf", "*.pdf", true},
        {"R0001.PDF", "*.pdf", true},
        {"r0001.pdf.bak", "*.pdf", false},
        {"a.pdf", "?.pdf", true},
        {"ab.pdf", "?.pdf", false},
        {".pdf", "*.pdf", true},
        {"x", "*", true},
        {"", "*", true},
        {"abc", "a*b*c", true},
        {"aXbYc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"領収書.pdf", "*.PDF", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesFilter(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(ListFile, CollectsFoldersRecursivelyInNameOrderWithFilters) {
    testing_support::TempDir dir;
    for (const char* f : {"2024/B01/r2.pdf", "2024/B01/R1.PDF", "2024/B01/note.txt",
                          "2024/B01/sub/r3.pdf", "2024/B02/r4.pdf", "2024/B01/empty/.keep"})
        testing_support::writeFile(dir / f, "x");
    // The same folder is listed twice, yet it shows up only once in the items.
    auto lines = parseListFile("\"" + dir.str() + "/\" \"2024/B01\" \"2024/B01\" \"|*.pdf\" -x\r\n",
                               nullptr);
    ASSERT_TRUE(lines);
    std::vector<SourceItem> items;
    ASSERT_EQ(collectItems(*lines, items, nullptr), CollectStatus::Ok);
    std::vector<std::string> names;
    // Directories get a trailing "/" here so they can be told apart from files in the comparison.
    for (const auto& i : items) names.push_back(i.entryName + (i.isDirectory ? "/" : ""));
    // The order is by bytes, so "R1.PDF" sorts before "empty/". Folders stay even when they hold
    // no match, as empty/ does with only .keep, while note.txt is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"2024/B01/", "2024/B01/R1.PDF", "2024/B01/empty/",
                                               "2024/B01/r2.pdf", "2024/B01/sub/",
                                               "2024/B01/sub/r3.pdf"}));

    auto missing = parseListFile("\"" + dir.str() + "/\" \"2024/B09\"\r\n", nullptr);
    std::string error;
    // A folder that doesn't exist gives Missing, with its name in the error.
    EXPECT_EQ(collectItems(*missing, items, &error), CollectStatus::Missing);
    EXPECT_NE(error.find("B09"), std::string::npos);
}
