// Whole passes on an installation whose three working databases are Jet files, one by the
// built program without its window and one through the screen: the copies hold exactly
// the period's rows, the Jet files are left byte for byte with nothing new beside them,
// and the second stage (the built Tarnwick2) archives the copies.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "console/frm_db_bk.h"
#include "fake_shell.h"
#include "jet_product.h"
#include "sample.h"
#include "tables/schema.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::map<std::string, std::string> folderBytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

long long count(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

std::string quoted(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class JetPass : public ::testing::TestWithParam<jet::Version> {
  protected:
    void SetUp() override {
        mksample::Options o;
        o.dir = dir.path();
        o.firstYear = 2023;
        o.years = 3;
        o.rows = 300;
        o.pdfsPerMonth = 1;
        std::string error;
        ASSERT_TRUE(mksample::makeInstallation(o, error)) << error;
        // The Jet files as the receipt system's copies of the same rows, and the SQLite
        // ones kept aside to say what the period holds.
        for (const char* name : {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"})
            fs::copy_file(dir / "DATA" / name, plain / name);
        jet::convertInstallation(dir.path(), GetParam());
        // The second stage: the built program without its window, its exit status kept.
        fs::remove(dir / "Tarnwick2");
        writeFile(dir / "Tarnwick2", "#!/bin/sh\n" + quoted(TARNWICK2_PROGRAM) +
                                         " --batch \"$@\" >" + quoted(dir / "stage2.out") +
                                         " 2>&1\necho $? >" + quoted(dir / "stage2.part") +
                                         "\nmv " + quoted(dir / "stage2.part") + " " +
                                         quoted(dir / "stage2.status") + "\n");
        fs::permissions(dir / "Tarnwick2", fs::perms::owner_all);
        fs::create_directories(dir / "prog");
        data = folderBytes(dir / "DATA");
    }

    // After the pass: the second stage's archive, the PDF archive, the Jet files as they
    // were, and the copies holding the period's dated rows, all of them and no other.
    void expectArchivedAndUntouched() {
        for (int i = 0; i < 1200 && !fs::exists(dir / "stage2.status"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(readFile(dir / "stage2.status"), "0\n") << readFile(dir / "stage2.out");
        const fs::path bkup = dir / "DATA" / "BKUP";
        EXPECT_TRUE(fs::exists(bkup / "2024" / "BKDB2024_No1.LZH"));
        EXPECT_TRUE(fs::exists(bkup / "2024" / "BKPDF2024_No1.LZH"));
        EXPECT_EQ(folderBytes(dir / "DATA"), data);
        for (const schema::Table& t : schema::tables()) {
            SCOPED_TRACE(t.name);
            const fs::path copy = bkup / schema::defaultFileName(t.database);
            const fs::path source = plain / schema::defaultFileName(t.database);
            const std::string date =
                schema::quoteIdentifier(t.columns[static_cast<size_t>(t.dateColumn - 1)].name);
            const std::string table = schema::quoteIdentifier(t.name);
            const std::string inPeriod = "SELECT count(*) FROM " + table + " WHERE " + date +
                                         " BETWEEN '20240101' AND '20241231'";
            EXPECT_EQ(count(copy, "SELECT count(*) FROM " + table), count(source, inPeriod));
            EXPECT_GT(count(copy, inPeriod), 0);
        }
    }

    TempDir dir;
    TempDir plain;
    std::map<std::string, std::string> data;
};

TEST_P(JetPass, AWindowLessPassArchivesAJetSiteAndLeavesItsFilesAlone) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(TARNWICK_PROGRAM, {"--batch", "--year", "2024", "--db", "--pdf", "--yes"});
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    expectArchivedAndUntouched();
}

TEST_P(JetPass, APassThroughTheScreenArchivesAJetSiteAndLeavesItsFilesAlone) {
    testing_support::FakeShell boxes;
    console::Environment env;
    env.storeRoot = dir / "config" / "Fendral";
    env.programFolder = QString::fromStdString((dir / "prog").string());
    env.today = [] { return QDate(2024, 4, 17); };
    env.msgBox = [&](const QString& t, int s, const QString& ti) { return boxes.msgBox(t, s, ti); };
    env.endNow = [&](int code) { boxes.endNow(code); };
    // The second stage reads the installation's settings from the same store.
    env.startProgram = [this](const QString& program, const QStringList& arguments) {
        QProcess p;
        p.setProgram(program);
        p.setArguments(arguments);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        p.setProcessEnvironment(e);
        return p.startDetached();
    };
    console::frmDbBk screen(std::move(env));
    screen.Form_Load();
    QTest::mouseClick(screen.Chk_Bkup[1], Qt::LeftButton);
    bool ended = false;
    try {
        screen.Cmd_Syori_Click(0);
    } catch (const testing_support::ProgramEnded&) {
        ended = true;
    }
    ASSERT_TRUE(ended);
    for (const auto& b : boxes.boxes)
        EXPECT_FALSE(b.text.contains("できません")) << b.text.toStdString();
    expectArchivedAndUntouched();
}

INSTANTIATE_TEST_SUITE_P(Versions, JetPass,
                         ::testing::Values(jet::Version::Jet3, jet::Version::Jet4));

}  // namespace
