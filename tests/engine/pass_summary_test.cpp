// The pass log every run appends its summary to: it keeps to its size by dropping its
// oldest whole lines, and leaves no scratch file beside it.
#include "engine/pass_summary.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

TEST(PassLog, KeepsItsLastMegabyteAndEndsWithTheNewestLines) {
    testing_support::TempDir dir;
    const engine::BackupLayout layout(QString::fromStdString(dir.str()) + "/", "/prog/rp.lst");
    std::filesystem::create_directories(dir / "BKUP");
    std::string old;
    for (int i = 0; old.size() < (3u << 20); ++i)
        old += "2024-01-01 00:00:00 line " + std::to_string(i) + "\n";
    testing_support::writeFile(dir / "BKUP" / "tarnwick.log", old);
    engine::appendToLog(layout, fsys::realFileSystem(), QDateTime(QDate(2024, 4, 17), QTime(9, 5)),
                        {"【処理結果】 終了", "ＤＢ: コピー 1.0 秒"});
    const std::string log = testing_support::readFile(dir / "BKUP" / "tarnwick.log");
    EXPECT_LE(log.size(), 1u << 20);
    EXPECT_GT(log.size(), 256u << 10);
    EXPECT_EQ(log.substr(0, 20).find("2024-01-01 00:00:00"), 0u);  // whole lines only
    const std::string tail =
        "2024-04-17 09:05:00 【処理結果】 終了\n2024-04-17 09:05:00 ＤＢ: コピー 1.0 秒\n";
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_FALSE(std::filesystem::exists(dir / "BKUP" / "tarnwick.log.new"));
}

}  // namespace
