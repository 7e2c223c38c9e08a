// The period's date arithmetic: years and months it covers, and moving it by whole years.

#include "engine/period.h"

#include <gtest/gtest.h>

namespace {

TEST(Period, YearsAndMonthsItCovers) {
    const engine::Period fiscal(20240401, 20250331);
    EXPECT_EQ(fiscal.firstYear(), 2024);
    EXPECT_EQ(fiscal.lastYear(), 2025);
    EXPECT_EQ(fiscal.fromText(), "20240401");
    EXPECT_EQ(fiscal.months(), (std::vector<int>{202404, 202405, 202406, 202407, 202408, 202409,
                                                 202410, 202411, 202412, 202501, 202502, 202503}));
    EXPECT_EQ(fiscal.archiveYears(2024), std::vector<int>{2024});  // none after the save year
    EXPECT_EQ(fiscal.archiveYears(2025), (std::vector<int>{2024, 2025}));
    EXPECT_TRUE(fiscal.archiveYears(2023).empty());
    EXPECT_EQ(engine::Period(20240315, 20241120).months().size(), 9u);  // whole months
    EXPECT_TRUE(engine::Period(20241231, 20240101).months().empty());
    EXPECT_EQ(engine::Period::wholeYear(2024), engine::Period(20240101, 20241231));
}

TEST(Period, MovesByWholeYears) {
    struct Case {
        engine::Period from;
        int years;
        engine::Period to;
    } cases[] = {
        {{20240101, 20241231}, -1, {20230101, 20231231}},
        {{20240401, 20250331}, 1, {20250401, 20260331}},
        {{20240229, 20241231}, -1, {20230228, 20231231}},  // 29 February has no day then
        // A From date keeps its day: 28 February would otherwise leave the period.
        {{20230228, 20231231}, 1, {20240228, 20241231}},
        {{20230228, 20240228}, 1, {20240228, 20250228}},
        // A period's end follows the last day of February.
        {{20240301, 20250228}, -1, {20230301, 20240229}},
        {{20230301, 20240229}, 1, {20240301, 20250228}},
        {{20240228, 20241231}, -1, {20230228, 20231231}},  // not the last day: a plain move
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.from.movedByYears(c.years), c.to) << c.from.from() << " by " << c.years;
}

TEST(Period, TheYearOfADateIsItsFirstFourDigits) {
    EXPECT_EQ(engine::yearOf(20240417), 2024);
    EXPECT_EQ(engine::yearOf(2024), 2024);
    EXPECT_EQ(engine::yearOf(202), 202);
    EXPECT_TRUE(engine::isCalendarDate(20240229));
    EXPECT_FALSE(engine::isCalendarDate(20230229));
    EXPECT_FALSE(engine::isCalendarDate(0));
}

}  // namespace
