// Whole passes on an installation whose three working databases are Jet files, one by the
// built program without its window and one through the screen: the copies hold exactly
// the period's rows, the Jet files are left byte for byte with nothing new beside them,
// and the second stage (the built Tarnwick2) archives the copies.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <filesystem>
#include <map>

#include "console/frm_db_bk.h"
#include "fake_shell.h"
#include "jet_installation.h"
#include "screen_on_site.h"
#include "tables/schema.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::readFile;

namespace {

using testing_support::countOf;

std::map<std::string, std::string> folderBytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

class JetPass : public ::testing::TestWithParam<jet::Version> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            dir.build({.firstYear = 2023, .years = 3, .rows = 300, .pdfsPerMonth = 1}, GetParam()));
        // The second stage: the built program without its window, its exit status kept.
        dir.installSecondStageWrapper(TARNWICK2_PROGRAM);
        data = folderBytes(dir / "DATA");
    }

    // After the pass: the second stage's archive, the PDF archive, the Jet files as they
    // were, and the copies holding the period's dated rows, all of them and no other.
    void expectArchivedAndUntouched() {
        EXPECT_EQ(dir.secondStageStatus(), "0\n")
            << readFile(dir / "stage2.out") << readFile(dir / "stage2.err");
        const fs::path bkup = dir / "DATA" / "BKUP";
        EXPECT_TRUE(fs::exists(bkup / "2024" / "BKDB2024_No1.LZH"));
        EXPECT_TRUE(fs::exists(bkup / "2024" / "BKPDF2024_No1.LZH"));
        EXPECT_EQ(folderBytes(dir / "DATA"), data);
        for (const schema::Table& t : schema::tables()) {
            SCOPED_TRACE(t.name);
            const fs::path copy = bkup / schema::defaultFileName(t.database);
            const fs::path source = dir.plain(t.database);
            const std::string date =
                schema::quoteIdentifier(t.columns[static_cast<size_t>(t.dateColumn - 1)].name);
            const std::string table = schema::quoteIdentifier(t.name);
            const std::string inPeriod = "SELECT count(*) FROM " + table + " WHERE " + date +
                                         " BETWEEN '20240101' AND '20241231'";
            EXPECT_EQ(countOf(copy, "SELECT count(*) FROM " + table), countOf(source, inPeriod));
            EXPECT_GT(countOf(copy, inPeriod), 0);
        }
    }

    testing_support::JetInstallation dir;
    std::map<std::string, std::string> data;
};

TEST_P(JetPass, AWindowLessPassArchivesAJetSiteAndLeavesItsFilesAlone) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.configHome().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(TARNWICK_PROGRAM, {"--batch", "--year", "2024", "--db", "--pdf", "--yes"});
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    expectArchivedAndUntouched();
}

TEST_P(JetPass, APassThroughTheScreenArchivesAJetSiteAndLeavesItsFilesAlone) {
    testing_support::FakeShell boxes;
    console::Environment env = testing_support::screenEnvironment(dir, boxes);
    // The second stage reads the installation's settings from the same store.
    env.startProgram = [this](const QString& program, const QStringList& arguments) {
        QProcess p;
        p.setProgram(program);
        p.setArguments(arguments);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.configHome().string()));
        p.setProcessEnvironment(e);
        return p.startDetached();
    };
    console::frmDbBk screen(std::move(env));
    screen.Form_Load();
    QTest::mouseClick(screen.Chk_Bkup[1], Qt::LeftButton);
    ASSERT_TRUE(testing_support::pressStart(screen));
    for (const auto& b : boxes.boxes)
        EXPECT_FALSE(b.text.contains("できません")) << b.text.toStdString();
    expectArchivedAndUntouched();
}

INSTANTIATE_TEST_SUITE_P(Versions, JetPass,
                         ::testing::Values(jet::Version::Jet3, jet::Version::Jet4));

}  // namespace
