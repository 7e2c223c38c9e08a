// The backup layout's names and the generation move, also when any one of its file-system
// operations fails or the program is killed there: no archive is ever lost.

#include "engine/backup_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "faulty_file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class GenerationMoveTest : public ::testing::Test {
  protected:
    QString q(const fs::path& p) const { return QString::fromStdString(p.string()); }
    engine::BackupLayout layout() const { return {q(dir.path()) + "/", "/prog/rp.lst"}; }
    fs::path yearFolder() const { return dir / "BKUP" / "2024"; }
    fs::path generation(int k) const {
        return yearFolder() / ("BKPDF2024_No" + std::to_string(k) + ".LZH");
    }
    fs::path fresh() const { return yearFolder() / "BKPDF2024_new.lzh"; }

    // Lays out the given generations (content "g<k>") and a fresh archive ("new").
    void prepare(const std::vector<int>& present) {
        fs::remove_all(yearFolder());
        fs::create_directories(yearFolder());
        for (int k : present) writeFile(generation(k), "g" + std::to_string(k));
        writeFile(fresh(), "new");
    }
    // Every file of the year folder: name → content.
    std::map<std::string, std::string> folder() const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(yearFolder()))
            m[e.path().filename().string()] = readFile(e.path());
        return m;
    }
    static std::multiset<std::string> contents(const std::map<std::string, std::string>& m) {
        std::multiset<std::string> s;
        for (const auto& [name, content] : m) s.insert(content);
        return s;
    }

    TempDir dir;
};

TEST_F(GenerationMoveTest, NamesLiveInOnePlace) {
    const engine::BackupLayout l({"/inst/DATA/"}, "/prog/rp.lst");
    EXPECT_EQ(l.bkupFolder(), "/inst/DATA/BKUP/");
    EXPECT_EQ(l.yearFolder(2024), "/inst/DATA/BKUP/2024");
    EXPECT_EQ(l.generationPath(engine::ArchiveKind::Pdf, 2024, 3),
              "/inst/DATA/BKUP/2024/BKPDF2024_No3.LZH");
    EXPECT_EQ(l.generationName(engine::ArchiveKind::Database, 2024, 1), "BKDB2024_No1.LZH");
    EXPECT_EQ(l.freshArchivePath(engine::ArchiveKind::Pdf, 2024),
              "/inst/DATA/BKUP/2024/BKPDF2024_new.lzh");
    EXPECT_EQ(l.copyPath("ZNpdf.mdb"), "/inst/DATA/BKUP/ZNpdf.mdb");
    EXPECT_EQ(l.wholePeriodArchive(), "/inst/DATA/BKUP1.lzh");
}

TEST_F(GenerationMoveTest, TheFreshArchiveBecomesOneAndTheOthersMoveUp) {
    struct Case {
        std::vector<int> present;
        std::map<std::string, std::string> after;
    } cases[] = {
        {{}, {{"BKPDF2024_No1.LZH", "new"}}},
        {{1, 3},
         {{"BKPDF2024_No1.LZH", "new"}, {"BKPDF2024_No2.LZH", "g1"}, {"BKPDF2024_No4.LZH", "g3"}}},
        {{1, 2, 3, 4, 5},
         {{"BKPDF2024_No1.LZH", "new"},
          {"BKPDF2024_No2.LZH", "g1"},
          {"BKPDF2024_No3.LZH", "g2"},
          {"BKPDF2024_No4.LZH", "g3"},
          {"BKPDF2024_No5.LZH", "g4"}}},
        // Nothing replaced the oldest: it goes all the same, last.
        {{1, 5}, {{"BKPDF2024_No1.LZH", "new"}, {"BKPDF2024_No2.LZH", "g1"}}},
    };
    for (const auto& c : cases) {
        prepare(c.present);
        fsys::FaultyFileSystem fs;
        const engine::GenerationMove m =
            engine::moveGenerationsUp(layout(), engine::ArchiveKind::Pdf, 2024, fs);
        EXPECT_TRUE(m.ok()) << m.failure.message();
        EXPECT_EQ(folder(), c.after) << c.present.size();
        // Each step is synced before the next, so a power cut keeps them in order.
        EXPECT_EQ(fs.count(fsys::Op::SyncDir), m.steps.size());
    }
}

TEST_F(GenerationMoveTest, NamesInAnyLetterCaseAreGenerationsToo) {
    prepare({});
    writeFile(yearFolder() / "bkpdf2024_no1.lzh", "g1");
    writeFile(yearFolder() / "bkpdf2024_no5.lzh", "g5");
    writeFile(yearFolder() / "bkpdf2024_no4.lzh", "g4");
    fsys::FaultyFileSystem fs;
    ASSERT_TRUE(engine::moveGenerationsUp(layout(), engine::ArchiveKind::Pdf, 2024, fs).ok());
    EXPECT_EQ(contents(folder()), (std::multiset<std::string>{"new", "g1", "g4"}));
    EXPECT_EQ(folder().size(), 3u);
}

// Fail each operation of the move in turn, once as a single error and once as a kill
// (everything after it fails too): every archive is still there under some name, the
// fresh one has not been put over a generation, and the next pass finishes the move.
TEST_F(GenerationMoveTest, AFailureAtAnyStepLosesNoArchiveAndTheNextPassFinishesTheMove) {
    for (const std::vector<int>& present : {std::vector<int>{1, 2, 3, 4, 5}, std::vector<int>{1, 3},
                                            std::vector<int>{2, 5}, std::vector<int>{}}) {
        for (bool crash : {false, true}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << "generations " << present.size() << ", op " << n
                                                << (crash ? " (killed)" : ""));
                prepare(present);
                auto expected = contents(folder());
                const bool hadOldest = std::count(present.begin(), present.end(), 5) == 1;
                fsys::FaultyFileSystem fs;
                fs.failAnyAt(n, EIO, crash);
                const engine::GenerationMove m =
                    engine::moveGenerationsUp(layout(), engine::ArchiveKind::Pdf, 2024, fs);
                if (!fs.tripped()) break;  // every operation has been failed once
                EXPECT_FALSE(m.ok());
                EXPECT_EQ(m.failure.code(), EIO);
                // Nothing is lost; only a last sync may fail after the oldest has gone.
                const bool oldestGone = hadOldest &&
                                        !fs::exists(yearFolder() / "BKPDF2024_old.lzh") &&
                                        !contents(folder()).count("g5");
                auto got = contents(folder());
                if (oldestGone) {
                    EXPECT_EQ(m.failure.op(), fsys::Op::SyncDir);
                    got.insert("g5");
                }
                EXPECT_EQ(got, expected);
                if (fs::exists(fresh())) {
                    EXPECT_EQ(readFile(fresh()), "new");
                }

                // The next pass finds the move cut short and completes it; a move that
                // never began may leave the generations as they were (the new pass makes
                // its own archive then).
                const engine::GenerationMove finished = engine::finishInterruptedMove(
                    layout(), engine::ArchiveKind::Pdf, 2024, fsys::realFileSystem());
                EXPECT_TRUE(finished.ok()) << finished.failure.message();
                if (m.steps.isEmpty() && !contents(folder()).count("new")) {
                    expected.erase(expected.find("new"));
                } else {
                    if (hadOldest && !m.steps.isEmpty()) expected.erase(expected.find("g5"));
                    EXPECT_EQ(folder().at("BKPDF2024_No1.LZH"), "new");
                }
                EXPECT_EQ(contents(folder()), expected);
                EXPECT_FALSE(fs::exists(fresh()));
                EXPECT_FALSE(fs::exists(yearFolder() / "BKPDF2024_old.lzh"));
            }
        }
    }
}

TEST_F(GenerationMoveTest, AFreshArchiveThatWasNeverMovedIsRemovedByTheNextPass) {
    prepare({1, 2, 3, 4, 5});
    const engine::GenerationMove m = engine::finishInterruptedMove(
        layout(), engine::ArchiveKind::Pdf, 2024, fsys::realFileSystem());
    EXPECT_TRUE(m.ok());
    EXPECT_FALSE(fs::exists(fresh()));
    EXPECT_EQ(contents(folder()), (std::multiset<std::string>{"g1", "g2", "g3", "g4", "g5"}));
}

}  // namespace
