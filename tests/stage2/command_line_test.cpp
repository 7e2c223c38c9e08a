// Tarnwick2's command line, read in the program (the built program's answers are run in
// the end-to-end tests).

#include "stage2/command_line.h"

#include <gtest/gtest.h>

#include <variant>

TEST(Stage2CommandLine, ReadsTheYearAndTheOptionsAndNamesWhatItRefuses) {
    struct Case {
        QStringList arguments;  // after the program name
        int year;               // 0: refused
        bool batch, yes;
        // Defaults to 30 when --wait is absent. In the refused rows it is unused.
        int wait;
        // Only a part of the message has to appear, so the wording around it can change.
        QString errorHas;
    } cases[] = {
        {{"2024"}, 2024, false, false, 30, {}},
        {{"--batch", "2024"}, 2024, true, false, 30, {}},
        {{"2024", "--batch", "--yes", "--wait", "5"}, 2024, true, true, 5, {}},
        {{"-batch", "--wait=0", "2024"}, 2024, true, false, 0, {}},
        {{}, 0, false, false, 0, "the save year is missing"},
        {{"24"}, 0, false, false, 0, "four digits, not '24'"},
        {{"20245"}, 0, false, false, 0, "four digits"},
        {{"２０２４"}, 0, false, false, 0, "four digits"},
        {{"+202"}, 0, false, false, 0, "four digits"},
        {{"2024", "2025"}, 0, false, false, 0, "unexpected argument '2025'"},
        {{"--yes", "2024"}, 0, false, false, 0, "--yes goes only with --batch"},
        {{"--batch", "--wait", "x", "2024"}, 0, false, false, 0, "not 'x'"},
        {{"--batch", "--wait", "3601", "2024"}, 0, false, false, 0, "from 0 to 3600"},
        {{"--dry-run", "2024"}, 0, false, false, 0, "dry-run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The program name is prepended because the parser reads the list as argv, name first.
        const auto parsed = stage2::parseCommandLine(QStringList{"Tarnwick2"} + c.arguments);
        if (c.year == 0) {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed));
            EXPECT_TRUE(std::get<QString>(parsed).contains(c.errorHas))
                << std::get<QString>(parsed).toStdString();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<stage2::CommandLine>(parsed))
            << std::get<QString>(parsed).toStdString();
        const auto& line = std::get<stage2::CommandLine>(parsed);
        EXPECT_EQ(line.year, c.year);
        EXPECT_EQ(line.batch, c.batch);
        EXPECT_EQ(line.yes, c.yes);
        EXPECT_EQ(line.waitSeconds, c.wait);
        // wantsBatch must agree with the full parse for every accepted line.
        EXPECT_EQ(stage2::wantsBatch(QStringList{"Tarnwick2"} + c.arguments), c.batch);
    }
}

TEST(Stage2CommandLine, HelpDescribesTheRunTheArchiveAndTheExitStatus) {
    const QString help = stage2::helpText();
    for (const char* word :
         {"Usage: Tarnwick2 [--batch [--yes]] [--wait SECONDS] YEAR", "BKUP/YEAR/BKDBYEAR_No1.LZH",
          "_No2 to _No5", "--batch", "--yes", "Exit status", "64", "Fendral", "HenDB4"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
    // Fits a terminal (the settings folder, on a line of its own, may not).
    for (const QString& line : help.split('\n'))
        if (!line.startsWith("  /")) {
            // Lines that begin with "  /" hold the settings folder and are exempt from the
            // 80-column limit.
            EXPECT_LE(line.size(), 80) << line.toStdString();
        }
}
