// The year copy when the working databases are Jet files: the copies in the BKUP folder
// hold what the same installation's SQLite databases give, the Jet files are only read,
// and a lock file, a damaged file or a file that keeps changing stops the copy loudly.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/archive_engine.h"
#include "engine/jet_copy.h"
#include "fake_shell.h"
#include "jet_fixtures.h"
#include "jet_installation.h"
#include "jet_product.h"
#include "jetimport/jet_import.h"
#include "tables/schema.h"
#include "tables/tidy_up.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::FakeShell;
using testing_support::JetInstallation;
using testing_support::readFile;
using testing_support::SampleInstallation;
using testing_support::writeFile;

namespace {

// The three working databases; the conversion test fills copies[i] in this order, so index i of
// both names the same file.
const schema::Database kAll[] = {schema::Database::Main, schema::Database::Log,
                                 schema::Database::Classification};

// Reads every table the schema lists for `database` from a read-only SQLite file and turns each
// row into "table|cell|cell…", so table T's row (7, NULL) becomes "T|7|<NULL>". Sorting the lines
// makes two files compare equal whenever they hold the same rows, whatever their insertion order.
// Open and prepare failures are recorded as test failures without stopping, so a table missing
// from a copy is reported by name and contributes no rows.
std::vector<std::string> dumpSqlite(const fs::path& file, schema::Database database) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> out;
    for (const schema::Table* t : schema::tablesOf(database)) {
        const std::string sql = "SELECT * FROM " + schema::quoteIdentifier(t->name);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << t->name;
        // A failed prepare leaves `st` null; the loop is then skipped and the remaining tables are
        // still dumped.
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            std::string row = t->name;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                // A SQL NULL comes back as a null pointer, so the marker keeps it apart from empty
                // text: "" gives "T|" and NULL gives "T|<NULL>".
                row += v ? "|" + std::string(reinterpret_cast<const char*>(v)) : "|<NULL>";
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    std::sort(out.begin(), out.end());
    return out;
}

// Maps each regular file directly inside `dir` to its bytes. Subfolders, BKUP among them, are not
// entered, so comparing two snapshots of DATA shows any change to the working files without
// counting the copies written beneath it.
std::map<std::string, std::string> folderBytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

class JetYearCopy : public ::testing::Test {
  protected:
    static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

    // An installation (the same seed gives the same rows) with its BKUP folder; with
    // `version`, its three working databases are Jet files.
    static constexpr SampleInstallation::Options kSite{
        .firstYear = 2023, .years = 2, .rows = 120, .pdfsPerMonth = 0};
    static void install(SampleInstallation& site) {
        ASSERT_TRUE(site.build(kSite));
        fs::create_directories(site.bkup());
    }
    static void install(JetInstallation& site, jet::Version version) {
        ASSERT_TRUE(site.build(kSite, version));
        fs::create_directories(site.bkup());
    }
    // The period is the whole of 2024, the second of kSite's two years starting in 2023, so the
    // earlier year's rows lie outside it.
    static engine::Pass pass() {
        return {engine::Period(20240101, 20241231), 2024, true, true, true};
    }

    // Each call builds a fresh engine from the installation's settings and program folder, runs
    // one year copy for pass(), and calls releaseCopies before the report is returned; the
    // lock-file test calls it twice on one installation.
    engine::CopyReport copy(const SampleInstallation& site, FakeShell& shell) {
        const settings::Settings s = site.settings();
        engine::ArchiveEngine e(s, shell, q(site.prog()));
        engine::CopyReport r = e.Bk_DbCopy(pass());
        e.releaseCopies();
        return r;
    }
};

// The plain SQLite installation, built from the same kSite, gives the reference copies; each Jet
// version must produce copies with exactly the same sorted rows.
TEST_F(JetYearCopy, CopiesHoldThePeriodsRowsAsFromSqliteAndTheJetFilesAreOnlyRead) {
    SampleInstallation plain;
    install(plain);
    FakeShell plainShell;
    ASSERT_EQ(copy(plain, plainShell).outcome, engine::CopyOutcome::Done);
    for (jet::Version v : {jet::Version::Jet3, jet::Version::Jet4}) {
        SCOPED_TRACE(v == jet::Version::Jet3 ? "Jet 3" : "Jet 4");
        JetInstallation site;
        install(site, v);
        // Taken before the copy; the same snapshot afterwards must match byte for byte, showing
        // the Jet files were only read.
        const auto before = folderBytes(site / "DATA");
        FakeShell shell;
        const engine::CopyReport r = copy(site, shell);
        ASSERT_EQ(r.outcome, engine::CopyOutcome::Done) << r.failure.toStdString();
        // No message box was shown, so the copy needed no answer from the operator.
        EXPECT_TRUE(shell.boxes.empty());
        for (schema::Database d : kAll) {
            const std::string name = schema::defaultFileName(d);
            EXPECT_EQ(dumpSqlite(site / "DATA" / "BKUP" / name, d),
                      dumpSqlite(plain / "DATA" / "BKUP" / name, d))
                << name;
        }
        EXPECT_EQ(folderBytes(site / "DATA"), before);
        // Nothing of the conversion is left in the BKUP folder but the three copies.
        std::vector<std::string> bkup;
        for (const auto& e : fs::directory_iterator(site / "DATA" / "BKUP"))
            bkup.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before comparing.
        std::sort(bkup.begin(), bkup.end());
        EXPECT_EQ(bkup, (std::vector<std::string>{"ZNpdf.mdb", "ZNpdfBun.mdb", "ZNpdfLog.mdb"}));
    }
}

// Rows dated at and around the period's edges, and dates the tidy-up never reaches or
// compares as text, in every table of one SQLite working database of an installation.
void addEdgeRows(const fs::path& file, schema::Database database) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The list adds 20241231 twice, so that date is expected on two rows of the tidied Log copy;
    // the nullopt entry leaves the date cell unbound, which inserts NULL.
    const std::optional<std::string> dates[] = {
        std::nullopt, "",         "0",        "00",       "00000000", "00000001", "2024",
        "2024 ",      "2024010 ", "20231231", "20240101", "20240615", "20241231", "20241231",
        "2025",       "20250101", "9",        "ｱ",        "２０２４",
    };
    // One counter runs across all tables and dates, so each key cell gets a distinct number: for a
    // two-column key the first date gets "1" and "2", the next "3" and "4". It advances even for a
    // row skipped below.
    int n = 0;
    for (const schema::Table* t : schema::tablesOf(database)) {
        const schema::Index* primary = nullptr;
        // The key columns come from the index marked primary; if more than one is marked, the last
        // one wins.
        for (const schema::Index& i : t->indexes)
            if (i.primary) primary = &i;
        for (const auto& date : dates) {
            std::vector<std::optional<std::string>> cells(t->columns.size());
            // Key and date column numbers are 1-based, hence the minus one.
            for (int k : primary->keys) cells[static_cast<size_t>(k - 1)] = std::to_string(++n);
            const size_t d = static_cast<size_t>(t->dateColumn - 1);
            // A NULL date is not inserted into a table whose primary key includes the date column,
            // so such a table gets one row fewer than the dates list.
            const bool dateInKey =
                std::count(primary->keys.begin(), primary->keys.end(), t->dateColumn) > 0;
            if (!date && dateInKey) continue;
            // When the date column is part of the key, this overwrites the counter value written
            // there above.
            cells[d] = date;
            std::string sql = "INSERT INTO " + schema::quoteIdentifier(t->name) + " VALUES (";
            // One placeholder per column: a table of three columns gives "VALUES (?, ?, ?)".
            for (size_t i = 0; i < cells.size(); ++i) sql += i == 0 ? "?" : ", ?";
            sql += ")";
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
            for (size_t i = 0; i < cells.size(); ++i) {
                // Cells never set are left unbound and insert as NULL.
                if (!cells[i]) continue;
                // Text columns get the string as it is; any other column gets it parsed as a
                // 64-bit integer. SQLITE_TRANSIENT has SQLite take its own copy of the text before
                // the call returns.
                if (t->columns[i].type == schema::Type::Text)
                    sqlite3_bind_text(st, static_cast<int>(i + 1), cells[i]->c_str(), -1,
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int64(st, static_cast<int>(i + 1), std::stoll(*cells[i]));
            }
            // EXPECT rather than ASSERT: a rejected row is reported with its table and SQLite's
            // message, and the remaining rows still go in.
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << t->name << " " << sqlite3_errmsg(db);
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
}

// The filtered conversion leaves rows out while converting; tidying the unfiltered copy with the
// same period must give the same sorted rows, for both Jet versions.
TEST_F(JetYearCopy, TheCopyLeavingOutThePeriodsOtherRowsEqualsTheWholeFileTidiedUp) {
    for (jet::Version v : {jet::Version::Jet3, jet::Version::Jet4}) {
        SCOPED_TRACE(v == jet::Version::Jet3 ? "Jet 3" : "Jet 4");
        SampleInstallation site;
        install(site);
        // The edge rows go into the SQLite files first, so convertInstallation carries them into
        // the Jet working files.
        for (schema::Database d : kAll) addEdgeRows(site / "DATA" / schema::defaultFileName(d), d);
        jet::convertInstallation(site.path(), v);
        const engine::Period period(20240101, 20241231);
        // The same working files converted twice: whole, and leaving rows out.
        for (const char* folder : {"whole", "filtered"}) {
            // Both passes read the same DATA files; only the filters given to jetimport::convert
            // differ: none for "whole", periodFilters for "filtered".
            const bool filtered = std::string(folder) == "filtered";
            fs::create_directories(site / folder / "BKUP");
            tables::BkCopyList copies;
            for (size_t i = 0; i < 3; ++i) {
                const std::string name = schema::defaultFileName(kAll[i]);
                const jetimport::Outcome o =
                    jetimport::convert((site / "DATA" / name).string(),
                                       (site / folder / "BKUP" / name).string(), kAll[i],
                                       filtered ? engine::periodFilters(kAll[i], period)
                                                : std::vector<jetimport::PeriodFilter>{});
                ASSERT_EQ(o.result, jetimport::Result::Done) << o.message;
                // Every row is read; rows are left out of every walked table.
                for (const jetimport::TableCount& t : o.tables)
                    EXPECT_EQ(t.copied < t.rows, filtered) << t.name;
                // The third field drops the last four characters, the extension: "ZNpdfLog.mdb"
                // gives "ZNpdfLog".
                copies[i] = {q(site / "DATA" / name), QString::fromStdString(name),
                             QString::fromStdString(name.substr(0, name.size() - 4))};
            }
            FakeShell shell;
            dao::CMNDAO dao(shell, q(site / "prog") + "/");
            tables::TidyUp tidy(dao, shell, q(site / folder / "BKUP") + "/", copies);
            // The same period bounds, as text, are applied to both folders' copies.
            tidy.Bk_TidyUp(period.fromText(), period.toText());
            // No message box may appear during either tidy-up.
            EXPECT_TRUE(shell.boxes.empty());
        }
        for (schema::Database d : kAll) {
            const std::string name = schema::defaultFileName(d);
            const auto whole = dumpSqlite(site / "whole" / "BKUP" / name, d);
            EXPECT_EQ(dumpSqlite(site / "filtered" / "BKUP" / name, d), whole) << name;
            // Beyond equality, the Log copy is checked for particular dates of the edge rows.
            if (d != schema::Database::Log) continue;
            // Rows the walk never reaches stay; rows it reaches outside the period do not.
            auto dated = [&](const std::string& date) {
                return std::count_if(whole.begin(), whole.end(), [&](const std::string& row) {
                    return row.rfind("RyoUpLOG|", 0) == 0 &&
                           row.find("|" + date + "|") == row.find('|', 9);
                });
            };
            // With the dates list above: "0" and NULL each survive once, "00000000" is gone, and
            // 20241231, added twice, stays twice.
            EXPECT_EQ(dated("0"), 1);
            EXPECT_EQ(dated("<NULL>"), 1);
            EXPECT_EQ(dated("00000000"), 0);
            EXPECT_EQ(dated("20241231"), 2);
        }
    }
}

TEST_F(JetYearCopy, ALockFileBesideTheSourceAsksNamingItsUsersAndNoStopsTheCopy) {
    JetInstallation site;
    install(site, jet::Version::Jet4);
    // The lock file is 128 bytes of four 32-byte slots, zero padded; jetLockHolders pairs slots 0
    // and 1, then 2 and 3, as "first / second", which gives the two strings expected below.
    std::string ldb(128, '\0');
    ldb.replace(0, 6, "KAIKEI");
    ldb.replace(32, 5, "Admin");
    ldb.replace(64, 4, "PC02");
    ldb.replace(96, 4, "\x8e\x52\x93\x63");  // 山田 in CP932
    writeFile(site / "DATA" / "ZNpdfLog.ldb", ldb);
    EXPECT_EQ(engine::jetLockHolders(q(site / "DATA" / "ZNpdfLog.ldb")),
              (QStringList{"KAIKEI / Admin", "PC02 / 山田"}));
    // Taken after the lock file is written, so the lock file is part of what must stay unchanged
    // after the later copy.
    const auto before = folderBytes(site / "DATA");

    FakeShell no;
    // Answering No must stop the copy with InUse, naming the locked database without its
    // extension, after exactly one box that lists both holders.
    no.answer(ui::kAnswerNo);
    const engine::CopyReport r = copy(site, no);
    EXPECT_EQ(r.outcome, engine::CopyOutcome::InUse);
    EXPECT_EQ(r.inUse, "ZNpdfLog");
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_TRUE(no.boxes[0].text.contains("KAIKEI / Admin")) << no.boxes[0].text.toStdString();
    EXPECT_TRUE(no.boxes[0].text.contains("PC02 / 山田"));
    // Nothing is written for the locked database.
    EXPECT_FALSE(fs::exists(site / "DATA" / "BKUP" / "ZNpdfLog.mdb"));

    // A stale lock file does not block for ever: the operator says go on.
    FakeShell yes;
    yes.answer(ui::kAnswerYes);
    // Same installation, lock file still present; with Yes the copy completes and leaves DATA,
    // lock file included, byte for byte as before.
    EXPECT_EQ(copy(site, yes).outcome, engine::CopyOutcome::Done);
    EXPECT_EQ(folderBytes(site / "DATA"), before);
}

// Moves the main Jet file into BKUP and points the settings' HenDB at it, so the source has the
// same path as the copy the engine would write there; the copy must fail and leave those bytes
// untouched.
TEST_F(JetYearCopy, AJetSourceInsideTheBkupFolderIsNeverRemovedAsAnEarlierCopy) {
    JetInstallation site;
    install(site, jet::Version::Jet4);
    const fs::path inside = site / "DATA" / "BKUP" / "ZNpdf.mdb";
    fs::rename(site / "DATA" / "ZNpdf.mdb", inside);
    const std::string bytes = readFile(inside);
    settings::Settings s = site.settings();
    s.HenDB = q(inside);
    FakeShell shell;
    // The engine is built directly so the changed settings are used; copy() takes them from the
    // installation unchanged.
    engine::ArchiveEngine e(s, shell, q(site / "prog"));
    const engine::CopyReport r = e.Bk_DbCopy(pass());
    EXPECT_EQ(r.outcome, engine::CopyOutcome::Failed);
    EXPECT_TRUE(r.failure.contains("コピー先と同じファイル")) << r.failure.toStdString();
    EXPECT_EQ(readFile(inside), bytes);
}

TEST_F(JetYearCopy, ASourceThatKeepsChangingIsRefusedAfterAFewTries) {
    JetInstallation site;
    install(site, jet::Version::Jet3);
    const fs::path main = site / "DATA" / "ZNpdf.mdb";
    FakeShell shell;
    int touches = 0;
    // The receipt system writes while we copy: the file's time moves on every yield.
    shell.onYield = [&] {
        // Each yield moves the modification time one second later, so no two checks of the file
        // see the same time.
        fs::last_write_time(main, fs::last_write_time(main) + std::chrono::seconds(1));
        ++touches;
    };
    const engine::CopyReport r = copy(site, shell);
    // The failure must name the file and carry the phrase checked, and no partial copy may remain
    // in BKUP.
    EXPECT_EQ(r.outcome, engine::CopyOutcome::Failed);
    EXPECT_TRUE(r.failure.contains("ZNpdf.mdb")) << r.failure.toStdString();
    EXPECT_TRUE(r.failure.contains("書き込み中")) << r.failure.toStdString();
    EXPECT_FALSE(fs::exists(site / "DATA" / "BKUP" / "ZNpdf.mdb"));
    // Shows the engine yielded at least once, so the file really changed during the copy.
    EXPECT_GT(touches, 0);
}

// Each case puts a damaged or foreign database in place of ZNpdfBun.mdb in a fresh Jet 4
// installation; the copy must fail naming that file and the case's phrase, write no copy of it,
// and leave DATA unchanged.
TEST_F(JetYearCopy, BadWorkingFilesFailNamingTheFileAndReason) {
    const auto fx = jet_testing::fixtures();
    // The fixtures come from an archive that may be absent; the test is then skipped rather than
    // failed.
    if (!fx) GTEST_SKIP() << "jet-fixtures.tar.gz is absent";
    struct Case {
        fs::path file;
        const char* says;
    };
    const Case cases[] = {
        {*fx / "derived" / "bad-torn-page.mdb", "whole number"},
        {*fx / "derived" / "bad-row-offsets.mdb", "has no table 領収書分類"},
        {*fx / "derived" / "jet3-password.mdb", "password"},
        {*fx / "ASampleDatabase.accdb", "ACE"},
        {*fx / "nwind.mdb", "has no table 領収書分類"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        JetInstallation site;
        install(site, jet::Version::Jet4);
        // install already wrote ZNpdfBun.mdb, so the copy must overwrite it.
        fs::copy_file(c.file, site / "DATA" / "ZNpdfBun.mdb", fs::copy_options::overwrite_existing);
        // Taken after the replacement, so the comparison covers only what the year copy does.
        const auto before = folderBytes(site / "DATA");
        FakeShell shell;
        const engine::CopyReport r = copy(site, shell);
        EXPECT_EQ(r.outcome, engine::CopyOutcome::Failed);
        EXPECT_TRUE(r.failure.contains("ZNpdfBun.mdb")) << r.failure.toStdString();
        EXPECT_TRUE(r.failure.contains(c.says)) << r.failure.toStdString();
        EXPECT_FALSE(fs::exists(site / "DATA" / "BKUP" / "ZNpdfBun.mdb"));
        EXPECT_EQ(folderBytes(site / "DATA"), before);
    }
}

}  // namespace
