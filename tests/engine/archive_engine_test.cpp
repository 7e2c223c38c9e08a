/*
 * Drives engine::ArchiveEngine against a temporary installation through its PDF archive pass
 * (Bk_PdfArchive) and its database year copy (Bk_DbCopy). Each test gets a fresh EngineTest
 * fixture whose installation has prog and DATA/BKUP folders. The archiver is replaced by a lambda
 * that records the command line and returns a chosen PackReport. Tests then check the list file
 * rp.lst written in prog, the commands passed, the generation files left in the year folder and
 * what the FakeShell showed. Some cases give the engine a FaultyFileSystem that fails one file
 * operation, or run a second engine on another thread sharing the same prog folder.
 */
#include "engine/archive_engine.h"
#include "engine/messages.h"

#include "fake_shell.h"
#include "sample_installation.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sqlite3.h>

#include "faulty_file_system.h"
#include "platform/fs/file_system.h"
#include "tables/schema.h"

namespace fs = std::filesystem;
using testing_support::FakeShell;
using testing_support::ProgramEnded;
using testing_support::readFile;
using testing_support::SampleInstallation;
using testing_support::writeFile;

namespace {

using testing_support::countOf;

// Counts every row of table t in the SQLite file, dated or not, through countOf; the table name is
// quoted so any name forms a valid statement.
long long allRows(const fs::path& file, const schema::Table& t) {
    return countOf(file, "SELECT count(*) FROM " + schema::quoteIdentifier(t.name));
}

// Dated rows of `t` inside 2024 (or, with `inside` false, outside it).
long long datedRows(const fs::path& file, const schema::Table& t, bool inside) {
    // dateColumn is 1-based, so a table with dateColumn 3 has its date in columns[2].
    const std::string d =
        schema::quoteIdentifier(t.columns[static_cast<size_t>(t.dateColumn - 1)].name);
    // Dates compare as eight-digit text, so the range keeps '20240417' and drops '20250101' or
    // '20231231'.
    const std::string in = d + " BETWEEN '20240101' AND '20241231'";
    // Rows with an empty date are left out of both counts, so such a row is neither inside nor
    // outside the year.
    return countOf(file, "SELECT count(*) FROM " + schema::quoteIdentifier(t.name) + " WHERE " + d +
                             " <> '' AND " + (inside ? in : "NOT (" + in + ")"));
}

class EngineTest : public ::testing::Test {
  protected:
    // Each test starts with the program folder and DATA/BKUP present; year folders under BKUP are
    // left for the engine or the test to create.
    void SetUp() override {
        s = dir.settings();
        fs::create_directories(dir / "prog");
        fs::create_directories(dir / "DATA" / "BKUP");
    }
    static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
    // A pass over the period [from, to] with the given save year and its three trailing flags all
    // set true.
    static engine::Pass pass(std::int32_t from, std::int32_t to, int saveYear) {
        return {engine::Period(from, to), saveYear, true, true, true};
    }

    // The archiver lambda only records each command line in commands and reports archiverResult as
    // its code; it writes no archive file itself.
    engine::ArchiveEngine makeEngine() {
        return engine::ArchiveEngine(s, shell, q(dir / "prog"),
                                     [this](const std::string& c, const lha::RunOptions&) {
                                         commands.push_back(QByteArray::fromStdString(c));
                                         lha::PackReport r;
                                         r.code = archiverResult;
                                         return r;
                                     });
    }
    // Creates PDF/<year>/<name>/a.pdf for each name, so each month folder exists and holds one
    // PDF.
    void monthFolders(int year, std::initializer_list<const char*> names) {
        for (const char* n : names)
            writeFile(dir / "PDF" / std::to_string(year) / n / "a.pdf", "%PDF");
    }
    // Splits rp.lst at each CRLF; text after the last CRLF is dropped, so a file with no
    // terminated line yields an empty list.
    std::vector<std::string> listLines() const {
        std::vector<std::string> lines;
        const std::string text = readFile(dir / "prog" / "rp.lst");
        for (size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos;
             at = next + 2)
            lines.push_back(text.substr(at, next - at));
        return lines;
    }
    // The list line expected for one month folder: the quoted PDF folder, the quoted year/month
    // path, the quoted '|*.pdf' filter and -x, ending in a space.
    std::string line(const std::string& yearMonth) const {
        return "\"" + s.PdfDir.toStdString() + "\" \"" + yearMonth + "\" \"|*.pdf\" -x ";
    }

    SampleInstallation dir;  // built by the tests that need the databases
    settings::Settings s;
    FakeShell shell;
    std::vector<QByteArray> commands;
    // Stays 0 unless a test sets it; the failure test sets 0x8003 and expects that code in the
    // error box.
    int archiverResult = 0;
};

}  // namespace

// The period runs from 20240315 to 20250120: B02 lies before the period's first month and is not
// listed, while B03 through 2025/B01 are.
TEST_F(EngineTest, TheListHoldsTheWholeMonthsOfThePeriodThatHaveFolders) {
    monthFolders(2024, {"B02", "B03", "b05", "B11", "B12"});
    monthFolders(2025, {"B01"});
    auto e = makeEngine();
    (void)e.Bk_PdfArchive(pass(20240315, 20250120, 2024));
    // B04 is missing; b05 is listed as the folder is named; the count runs through
    // 202413..202500 without harm.
    EXPECT_EQ(listLines(),
              (std::vector<std::string>{line("2024/B03"), line("2024/b05"), line("2024/B11"),
                                        line("2024/B12"), line("2025/B01")}));
    // The progress line ends on the last list line written.
    EXPECT_EQ(shell.progressHistory.back(), QString::fromStdString(line("2025/B01")));
    ASSERT_EQ(commands.size(), 1u);  // 2025 is after the save year
    // The one command names the save year's fresh archive and hands over the list by @ and the
    // list file's full path.
    EXPECT_TRUE(commands[0].contains("/DATA/BKUP/2024/BKPDF2024_new.lzh\" @\"" +
                                     (dir / "prog").string() + "/rp.lst\""))
        << commands[0].constData();
}

// With no 2024 PDF folder the pass runs no archiver, creates no year folder under BKUP and adds no
// message.
TEST_F(EngineTest, AYearWithoutAPdfFolderIsLeftAlone) {
    monthFolders(2025, {"B01"});
    auto e = makeEngine();
    (void)e.Bk_PdfArchive(pass(20240101, 20241231, 2024));
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "2024"));
    EXPECT_EQ(shell.message(), "");
    EXPECT_TRUE(fs::exists(dir / "prog" / "rp.lst"));  // written all the same, empty
    EXPECT_EQ(readFile(dir / "prog" / "rp.lst"), "");
}

// The archiver reports 0x8003: one error box shows that code, and the lone generation keeps its
// lower-case name and content with no other file added, so no generation move followed the
// failure.
TEST_F(EngineTest, AFailedArchivingLeavesTheGenerationsAndReportsNothing) {
    monthFolders(2024, {"B01"});
    fs::create_directories(dir / "DATA" / "BKUP" / "2024");
    writeFile(dir / "DATA" / "BKUP" / "2024" / "bkpdf2024_no1.lzh", "one");  // any letter case
    // The archiver is asked to make the new archive; here it "fails".
    archiverResult = 0x8003;
    auto e = makeEngine();
    (void)e.Bk_PdfArchive(pass(20240101, 20241231, 2024));
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, "圧縮に失敗しました。Error Code:0x8003");
    EXPECT_EQ(readFile(dir / "DATA" / "BKUP" / "2024" / "bkpdf2024_no1.lzh"), "one");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "DATA" / "BKUP" / "2024"),
                            fs::directory_iterator()),
              1);
    EXPECT_EQ(shell.message(), "");
}

// Last year's list must never be handed to the archiver as this year's: a list that cannot
// be written afresh (the old one not removable, or the write failing) stops the archive.
TEST_F(EngineTest, AListThatCannotBeWrittenAfreshStopsTheArchiveAndNamesItsFile) {
    // Each case fails the first call of one file-system operation with the given errno, so the old
    // list cannot be removed, the new one cannot be written, or it cannot be synced.
    struct Case {
        const char* name;
        fsys::Op op;
        int err;
    };
    for (const Case& c :
         {Case{"old list not removable", fsys::Op::Remove, EBUSY},
          Case{"write fails", fsys::Op::Write, ENOSPC}, Case{"sync fails", fsys::Op::Sync, EIO}}) {
        SCOPED_TRACE(c.name);
        // Every case lays out the same state again: a 2023 list left over from an earlier run, one
        // month folder and one existing generation, so a stale list would be present if the engine
        // went on.
        monthFolders(2024, {"B01"});
        writeFile(dir / "prog" / "rp.lst", "\"/old/PDF/\" \"2023\\B01\" \"|*.pdf\" -x \r\n");
        fs::create_directories(dir / "DATA" / "BKUP" / "2024");
        writeFile(dir / "DATA" / "BKUP" / "2024" / "BKPDF2024_No1.LZH", "one");
        // The faulty file system is passed to the engine as its last argument, unlike makeEngine,
        // which passes none.
        fsys::FaultyFileSystem faulty;
        faulty.failAt(c.op, 1, c.err);
        // commands is cleared because the fixture, and so the vector, is shared by all three
        // cases.
        commands.clear();
        auto e = engine::ArchiveEngine(
            s, shell, q(dir / "prog"),
            [this](const std::string& cmd, const lha::RunOptions&) {
                commands.push_back(QByteArray::fromStdString(cmd));
                return lha::PackReport{};
            },
            faulty);
        // The report holds one failed year whose reason names rp.lst and the system's text for the
        // errno, as engine::systemReason gives it.
        const engine::ArchiveReport report = e.Bk_PdfArchive(pass(20240101, 20241231, 2024));
        EXPECT_TRUE(commands.empty());
        ASSERT_EQ(report.years.size(), 1u);
        EXPECT_EQ(report.years[0].outcome, engine::ArchiveOutcome::Failed);
        EXPECT_TRUE(report.years[0].reason.contains(q(dir / "prog" / "rp.lst")))
            << report.years[0].reason.toStdString();
        EXPECT_TRUE(report.years[0].reason.contains(engine::systemReason(c.err)))
            << report.years[0].reason.toStdString();
        // The existing generation keeps its content, so no move happened after the failed list.
        EXPECT_EQ(readFile(dir / "DATA" / "BKUP" / "2024" / "BKPDF2024_No1.LZH"), "one");
        EXPECT_FALSE(report.allArchived());
        EXPECT_TRUE(report.anyFailed());
    }
}

// Two installations run by one program share its folder and so its list file: a pass on
// the other installation must not rewrite the list while this pass's archiver reads it.
TEST_F(EngineTest, APassOnAnotherInstallationWaitsForTheSharedListFile) {
    // The first engine's archiver starts a second engine on another thread, waits 300 ms and reads
    // rp.lst as the archiver would. The second engine works on the other installation but uses the
    // same prog folder.
    monthFolders(2024, {"B01"});
    SampleInstallation other;
    writeFile(other / "PDF" / "2024" / "B02" / "b.pdf", "%PDF");
    fs::create_directories(other / "DATA" / "BKUP");
    const settings::Settings otherSettings = other.settings();
    std::string seen;
    std::thread second;
    auto e = engine::ArchiveEngine(
        s, shell, q(dir / "prog"), [&](const std::string&, const lha::RunOptions&) {
            second = std::thread([&] {
                FakeShell otherShell;
                auto o = engine::ArchiveEngine(
                    otherSettings, otherShell, q(dir / "prog"),
                    [](const std::string&, const lha::RunOptions&) { return lha::PackReport{}; });
                (void)o.Bk_PdfArchive(pass(20240101, 20241231, 2024));
            });
            // The archiver reads its list while the other pass is under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // seen must still hold this pass's B01 line; had the second pass rewritten the list in
            // the meantime, it would hold B02 instead.
            seen = readFile(dir / "prog" / "rp.lst");
            return lha::PackReport{};
        });
    (void)e.Bk_PdfArchive(pass(20240101, 20241231, 2024));
    // Joined before the checks so the second pass has finished and written its own list.
    second.join();
    EXPECT_EQ(seen, line("2024/B01") + "\r\n");
    // Then the other pass wrote its own list.
    EXPECT_NE(readFile(dir / "prog" / "rp.lst").find("2024/B02"), std::string::npos);
}

// The archiver writes the fresh archive BKPDF2024_new.lzh itself. The engine then moves the
// lower-case bkpdf2024_no1.lzh up to BKPDF2024_No2.LZH and turns the fresh archive into
// BKPDF2024_No1.LZH, leaving exactly two files.
TEST_F(EngineTest, ASuccessfulArchiveBecomesGenerationOneAndIsReported) {
    monthFolders(2024, {"B01"});
    fs::create_directories(dir / "DATA" / "BKUP" / "2024");
    writeFile(dir / "DATA" / "BKUP" / "2024" / "bkpdf2024_no1.lzh", "one");
    auto e = engine::ArchiveEngine(
        s, shell, q(dir / "prog"), [this](const std::string& c, const lha::RunOptions&) {
            commands.push_back(QByteArray::fromStdString(c));
            writeFile(dir / "DATA" / "BKUP" / "2024" / "BKPDF2024_new.lzh", "new");
            return lha::PackReport{};
        });
    // The message set beforehand stays at its head, so the pass appends its lines after a CRLF.
    shell.setMessage("before");
    (void)e.Bk_PdfArchive(pass(20240101, 20241231, 2024));
    const fs::path y = dir / "DATA" / "BKUP" / "2024";
    EXPECT_EQ(readFile(y / "BKPDF2024_No1.LZH"), "new");
    EXPECT_EQ(readFile(y / "BKPDF2024_No2.LZH"), "one");
    EXPECT_EQ(std::distance(fs::directory_iterator(y), fs::directory_iterator()), 2);
    EXPECT_EQ(shell.message(),
              "before\r\nFendral ＰＤＦバックアップ\r\n保存ファイルの移動コピー ( 5 <= 4  <= 3  <= "
              "2  <= 1 )\r\n最新は　" +
                  q(y / "BKPDF2024_No1.LZH") + " です。");
}

// Builds sample databases for 2023 and 2024, so every table has dated rows outside the 2024 period
// for the tidy-up to drop.
TEST_F(EngineTest, TheYearCopyCopiesTheThreeDatabasesAndTidiesThem) {
    ASSERT_TRUE(dir.build({.firstYear = 2023, .years = 2, .rows = 50, .pdfsPerMonth = 0}));
    // ZNPass.mdb in DATA is not among the copies, and a .ldb file beside the source must not stop
    // the copy.
    writeFile(dir / "DATA" / "ZNPass.mdb", "password database");
    writeFile(dir / "DATA" / "ZNpdf.ldb",
              "the product has its database open");  // beside the source: no matter
    // An earlier copy in BKUP gets overwritten by the new one.
    writeFile(dir / "DATA" / "BKUP" / "ZNpdfBun.mdb", "an earlier copy");
    auto e = makeEngine();
    const engine::CopyReport report = e.Bk_DbCopy(pass(20240101, 20241231, 2024));
    EXPECT_EQ(report.outcome, engine::CopyOutcome::Done);
    EXPECT_TRUE(shell.boxes.empty());
    const QStringList expected{"[BKUPﾎﾙﾀﾞ]に Copy : ZNpdf.mdb", "[BKUPﾎﾙﾀﾞ]に Copy : ZNpdfLog.mdb",
                               "[BKUPﾎﾙﾀﾞ]に Copy : ZNpdfBun.mdb"};
    // The first three progress lines name the three copies in the order ZNpdf, ZNpdfLog, ZNpdfBun.
    EXPECT_EQ(shell.progressHistory.mid(0, 3), expected);
    EXPECT_EQ(shell.progressHistory.back(), "各テーブルの整理　終了");
    EXPECT_NE(readFile(dir / "DATA" / "BKUP" / "ZNpdfBun.mdb"), "an earlier copy");
    EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNPass.mdb"));
    // Entry 1 of the copy list holds ZNpdfLog with and without its extension.
    EXPECT_EQ(e.BkCopyList()[1].DbFileName, "ZNpdfLog.mdb");
    EXPECT_EQ(e.BkCopyList()[1].DbBaseName, "ZNpdfLog");
    // Tidied: every table of the copies holds the period's dated rows and no other, and the
    // report's counts are what the copies hold.
    ASSERT_EQ(report.tables.size(), 8u);
    // For each table: the copy keeps no dated row outside 2024 and every 2024 row of the source,
    // the source still has rows outside 2024 (it was not tidied), and the counts kept and inSource
    // equal the whole row counts of copy and source.
    for (const engine::TableRows& t : report.tables) {
        SCOPED_TRACE(t.table.toStdString());
        const schema::Table& table = schema::table(t.table.toStdString());
        const fs::path copy = dir / "DATA" / "BKUP" / t.database.toStdString();
        const fs::path source = dir / "DATA" / t.database.toStdString();
        EXPECT_EQ(datedRows(copy, table, false), 0);
        EXPECT_EQ(datedRows(copy, table, true), datedRows(source, table, true));
        EXPECT_GT(datedRows(source, table, false), 0);
        EXPECT_EQ(t.kept, allRows(copy, table));
        EXPECT_EQ(t.inSource, allRows(source, table));
    }
}

// A copy that cannot be made is told by the copy step itself, naming the file and what is
// wrong with it in the operator's words and the system's; nothing is tidied, nothing of
// the BKUP folder is lost, and the step is not retried (it cannot heal).
TEST_F(EngineTest, ACopyThatCannotBeMadeSaysWhichFileAndWhy) {
    // One year of sample databases; the main file's bytes are kept in sqlite so each case can
    // restore them.
    ASSERT_TRUE(dir.build({.firstYear = 2024, .years = 1, .rows = 20, .pdfsPerMonth = 0}));
    const fs::path main = dir / "DATA" / "ZNpdf.mdb";
    const std::string sqlite = readFile(main);
    // 2048 zero bytes with the text 'Standard Jet DB' at offset 4, the case the engine must report
    // as an Access file it cannot convert.
    std::string jet(2048, '\0');
    jet.replace(4, 15, "Standard Jet DB");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString why;
    } cases[] = {
        {"missing", [&] { fs::remove(main); }, "データベースのファイルがありません。"},
        {"not a database", [&] { writeFile(main, "hello"); },
         "データベースのファイルではありません（または壊れています）。"},
        {"an Access file that is no Jet database", [&] { writeFile(main, jet); },
         "Access (Jet) のデータベースを変換できません。"},
        {"inside the BKUP folder",
         [&] {
             // HenDB is pointed into BKUP itself, where the copy would land on its own source.
             writeFile(dir / "DATA" / "BKUP" / "ZNpdf.mdb", sqlite);
             s.HenDB = s.HenDir + "BKUP/ZNpdf.mdb";
         },
         "[BKUP]ﾎﾙﾀﾞ の中にあるか、コピー先と同じファイルです。設定を確認して下さい。"},
    };
    // Each case restores the main file, resets HenDB and empties BKUP before its own preparation,
    // so no case leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(main, sqlite);
        s.HenDB = s.HenDir + "ZNpdf.mdb";
        fs::remove_all(dir / "DATA" / "BKUP");
        fs::create_directories(dir / "DATA" / "BKUP");
        c.prepare();
        // Read before the step, so the check after it shows the step left BKUP's copy of the main
        // file as it was.
        const std::string bkupBefore = readFile(dir / "DATA" / "BKUP" / "ZNpdf.mdb");
        shell.boxes.clear();
        auto e = makeEngine();
        const engine::CopyReport report = e.Bk_DbCopy(pass(20240101, 20241231, 2024));
        EXPECT_EQ(report.outcome, engine::CopyOutcome::Failed);
        // The failure starts with the file name, the operator's reason and a CRLF, and also holds
        // the DATA folder's path.
        EXPECT_TRUE(report.failure.startsWith("ZNpdf.mdb: " + c.why + "\r\n"))
            << report.failure.toStdString();
        EXPECT_TRUE(report.failure.contains(QString::fromStdString((dir / "DATA").string())))
            << report.failure.toStdString();
        EXPECT_TRUE(shell.boxes.empty());  // no tidy-up ran to stumble on a missing copy
        EXPECT_EQ(readFile(dir / "DATA" / "BKUP" / "ZNpdf.mdb"), bkupBefore);
        // ZNpdfLog.mdb is absent, so the step stopped at the first file and copied nothing after
        // it.
        EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNpdfLog.mdb"));
    }
}
