// Choosing entries by shell-style patterns, as tarnwick-lzh and Tarnwick --find do.
#include <gtest/gtest.h>

#include "platform/lha/name_match.h"

using lha::globMatch;
using lha::patternSelects;

// plain is the result with case kept and folded with case ignored. '*' also matches across '/',
// and '?' takes one whole character, not one byte.
TEST(NameMatch, ShellPatternsOverUtf8NamesWithAndWithoutCase) {
    struct {
        const char* pattern;
        const char* path;
        bool plain, folded;
    } cases[] = {
        {"2024/B03/*渡辺*", "2024/B03/R_渡辺電機_0301.pdf", true, true},
        {"*渡辺*", "2024/B03/R_渡辺電機_0301.pdf", true, true},        // '*' crosses folders
        {"2024/B0?/領収書?.pdf", "2024/B03/領収書①.pdf", true, true},  // ? is one character
        {"2024/B0?/領収書?.pdf", "2024/B03/領収書.pdf", false, false},
        {"*.pdf", "2024/B01/A.PDF", false, true},
        {"*.ｐｄｆ", "2024/B01/A.ＰＤＦ", false, true},  // full-width letters fold too
        {"2024/B0[1-3]/*", "2024/B02/a.pdf", true, true},
        {"2024/B0[!1-3]/*", "2024/B02/a.pdf", false, false},
        {"2024/B0[!1-3]/*", "2024/B04/a.pdf", true, true},
        {"a\\*.pdf", "a*.pdf", true, true},
        {"a\\*.pdf", "ab.pdf", false, false},
        {"a[.pdf", "a[.pdf", true, true},  // an unclosed set is the character itself
        {"*", "", true, true},
        {"", "a", false, false},
        {"**a*b", "xxaxxbxb", true, true},
        {"*a*b", "xxaxxbxc", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        // Each pattern is tried both ways on the same path.
        EXPECT_EQ(globMatch(c.pattern, c.path, false), c.plain);
        EXPECT_EQ(globMatch(c.pattern, c.path, true), c.folded);
    }
}

// A pattern selects a path when it matches a whole leading run of the path's components. A partial
// component like "B0" selects nothing, and neither does a prefix of the file name.
TEST(NameMatch, AFolderSelectsWhatLiesBelowIt) {
    EXPECT_TRUE(patternSelects("2024/B03", "2024/B03/a.pdf", false));
    EXPECT_TRUE(patternSelects("2024/b0?", "2024/B03/a.pdf", true));
    EXPECT_FALSE(patternSelects("2024/B0", "2024/B03/a.pdf", false)) << "whole components only";
    EXPECT_FALSE(patternSelects("2024/B03/a", "2024/B03/a.pdf", false));
}
