// A long step of the pass that breaks off with an exception is a failure of the pass: the
// operator is told that step failed and why, and the exit status says so.
#include "engine/pass_flow.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_shell.h"
#include "temp_dir.h"

namespace {

using testing_support::FakeShell;
using testing_support::ProgramEnded;

// The copy or the archive step throws when its flag is set. Otherwise the copy returns an empty
// report and the archive reports 2024 as archived.
struct BreakingSteps : engine::PassSteps {
    bool copyBreaks = false, archiveBreaks = false;
    engine::CopyReport Bk_DbCopy(const engine::Pass&) override {
        if (copyBreaks) throw std::runtime_error("copy broke off");
        return {};
    }
    engine::ArchiveReport Bk_PdfArchive(const engine::Pass&) override {
        if (archiveBreaks) throw std::runtime_error("archive broke off");
        engine::ArchiveReport report;
        report.years.push_back({2024, engine::ArchiveOutcome::Archived});
        return report;
    }
    // There are no copies to release here.
    void releaseCopies() override {}
};

// All box texts are joined one per line, so a cause can be searched for across every box at once.
QString allBoxes(const FakeShell& shell) {
    QString all;
    for (const auto& b : shell.boxes) all += b.text + "\n";
    return all;
}

TEST(StepFailure, AStepThatBreaksOffFailsThePassAndSaysWhy) {
    struct Case {
        const char* name;
        bool db, pdf, copyBreaks, archiveBreaks;
        const char* cause;
    } cases[] = {
        {"PDF only, the archive breaks off", false, true, false, true, "archive broke off"},
        {"both, the archive breaks off", true, true, false, true, "archive broke off"},
        {"both, the copy breaks off", true, true, true, false, "copy broke off"},
        {"DB only, the copy breaks off", true, false, true, false, "copy broke off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        FakeShell shell;
        BreakingSteps steps;
        steps.copyBreaks = c.copyBreaks;
        steps.archiveBreaks = c.archiveBreaks;
        bool launched = false;
        // The launcher only records that the second stage was started and reports success.
        const engine::PassContext context{
            steps,
            shell,
            QString::fromStdString(dir.str()) + "/",
            QString::fromStdString(dir.str()),
            [&](const QString&, const QStringList&) { return launched = true; },
            engine::BackupLayout(QString::fromStdString(dir.str()) + "/",
                                 QString::fromStdString((dir / "rp.lst").string())),
            fsys::realFileSystem()};
        engine::Pass pass{engine::Period::wholeYear(2024), 2024};
        pass.extractPeriod = true;
        pass.saveDatabases = c.db;
        pass.savePdfs = c.pdf;
        int code = -1;
        // A run can end through the shell by throwing `ProgramEnded`. The exit code is then the
        // one the shell recorded.
        try {
            code = engine::runPass(pass, context);
        } catch (const ProgramEnded&) {
            code = shell.endCode;
        }
        EXPECT_EQ(code, ui::kExitFailed);
        EXPECT_TRUE(allBoxes(shell).contains(c.cause)) << allBoxes(shell).toStdString();
        // The broken step must not be reported as a year range with no years up to the save year.
        EXPECT_FALSE(allBoxes(shell).contains("保存年までの年がありません"));
        EXPECT_TRUE(shell.message().startsWith("【処理結果】 失敗"))
            << shell.message().toStdString();
        EXPECT_TRUE(shell.message().contains(c.cause)) << shell.message().toStdString();
        // Copies that were not made are never handed over.
        if (c.copyBreaks) {
            // A copy that broke off leaves nothing to hand over, so the second stage must not be
            // launched.
            EXPECT_FALSE(launched);
        }
    }
}

}  // namespace
