// The second stage on sample installations through a scripted shell: a whole run, the
// generations, the question about another year's copies. Every test checks that nothing
// outside the BKUP folder changed.

#include "engine/backup_layout.h"
#include "engine/pass_summary.h"
#include "fake_shell.h"
#include "platform/db/database_files.h"
#include "stage2/second_stage.h"
#include "stage2/texts.h"
#include "stage2/work_line.h"
#include "stage2_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace stage2test;
using testing_support::FakeShell;
using testing_support::readFile;

namespace {

stage2::Report runStage(const Installation& inst, FakeShell& shell, int year = 2024,
                        engine::Archiver archiver = {}) {
    const settings::Settings s = inst.settings();
    stage2::Request request;
    request.year = year;
    request.wait = std::chrono::milliseconds(0);
    return stage2::runSecondStage(request, {s, shell, fsys::realFileSystem(), archiver});
}

QStringList texts(const FakeShell& shell) {
    QStringList t;
    for (const auto& b : shell.boxes) t << b.text;
    return t;
}

}  // namespace

TEST(Stage2Flow, ARunChecksCompactsAndPacksTheThreeCopiesAsTheYearsFirstGeneration) {
    Installation inst;
    const auto outside = fingerprints(filesBelow(inst.root(), "DATA/BKUP"));
    std::map<std::string, Rows> rowsBefore;
    std::map<std::string, bool> gains;  // more than a few percent of free pages
    for (const auto& name : kCopyNames) {
        rowsBefore[name] = rowsOf(inst.copy(name));
        gains[name] =
            std::stod(scalar(inst.copy(name), "PRAGMA freelist_count")) >
            db::kCompactFreeShare * std::stod(scalar(inst.copy(name), "PRAGMA page_count"));
    }
    ASSERT_TRUE(gains["ZNpdf.mdb"]);
    const int checks = db::workCounts().integrityChecks, rewrites = db::workCounts().rewrites,
              proofs = db::workCounts().proofs;

    FakeShell shell;
    // The archiver as the program runs it, slowed so that its progress reaches the line.
    const engine::Archiver slow = [](const std::string& command, const lha::RunOptions& o) {
        lha::RunOptions timed = o;
        timed.progress = [&](const lha::Progress& p) {
            o.progress(p);
            if (p.filesDone == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        };
        return lha::runCommand(command, timed);
    };
    const stage2::Report r = runStage(inst, shell, 2024, slow);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_EQ(stage2::exitCodeFor(r), ui::kExitDone);
    EXPECT_EQ(texts(shell), QStringList{stage2::doneMessage()});

    // The archive is generation 1 and holds exactly the compacted copies.
    EXPECT_EQ(r.archive.toStdString(), inst.generation(2024, 1).string());
    EXPECT_EQ(r.archiveBytes, fs::file_size(inst.generation(2024, 1)));
    EXPECT_EQ(filesBelow(inst.yearFolder(2024)).size(), 1u);
    std::map<std::string, std::string> copies;
    for (const auto& name : kCopyNames) copies[name] = readFile(inst.copy(name));
    EXPECT_EQ(fingerprints(entriesOf(inst.generation(2024, 1))), fingerprints(copies));

    // Each copy that would gain compacted in place: no free page, every row kept, smaller
    // than before; each checked once, and a compaction proved by its data, not checked
    // again.
    ASSERT_EQ(r.databases.size(), 3u);
    const int gaining = static_cast<int>(
        std::count_if(gains.begin(), gains.end(), [](const auto& g) { return g.second; }));
    EXPECT_EQ(db::workCounts().integrityChecks - checks, 3);
    EXPECT_EQ(db::workCounts().rewrites - rewrites, gaining);
    EXPECT_EQ(db::workCounts().proofs - proofs, gaining);
    for (size_t i = 0; i < kCopyNames.size(); ++i) {
        const auto& d = r.databases[i];
        SCOPED_TRACE(kCopyNames[i]);
        EXPECT_EQ(d.fileName.toStdString(), kCopyNames[i]);
        EXPECT_EQ(d.compacted, gains[kCopyNames[i]]);
        EXPECT_EQ(d.bytesAfter, fs::file_size(inst.copy(kCopyNames[i])));
        EXPECT_LE(d.bytesAfter, d.bytesBefore);
        if (d.compacted) {
            EXPECT_EQ(scalar(inst.copy(kCopyNames[i]), "PRAGMA freelist_count"), "0");
        }
        EXPECT_EQ(rowsOf(inst.copy(kCopyNames[i])), rowsBefore[kCopyNames[i]]);
        // Per table the rows and the first and last date, as the database holds them.
        for (const auto& t : d.tables) {
            const std::string q = "\"" + t.name + "\"";
            EXPECT_EQ(std::to_string(t.rows),
                      scalar(inst.copy(kCopyNames[i]), "SELECT count(*) FROM " + q));
            EXPECT_EQ(t.first, scalar(inst.copy(kCopyNames[i]),
                                      "SELECT min(日付) FROM " + q + " WHERE 日付 <> ''"));
        }
    }
    EXPECT_EQ(r.databases[0].tables.front().first.substr(0, 4), "2024");
    EXPECT_LT(r.databases[0].bytesAfter, r.databases[0].bytesBefore);  // it had free pages

    // The summary names the archive with its size and every table with its rows.
    const QString summary = shell.message();
    EXPECT_TRUE(summary.contains(r.archive + " (" + stage2::groupedNumber(r.archiveBytes)));
    EXPECT_TRUE(summary.contains("ZNpdf.mdb 領収書: "));
    EXPECT_TRUE(summary.contains("ZNpdf.mdb: 最適化 "));

    // The progress line went through every step, with the archiver's counts.
    const QStringList& p = shell.progressHistory;
    auto seen = [&](const QString& text) { return p.indexOf(text); };
    EXPECT_LT(seen(stage2::checkProgress(1, 3, "ZNpdf.mdb")),
              seen(stage2::checkProgress(3, 3, "ZNpdfBun.mdb")));
    EXPECT_LT(seen(stage2::checkProgress(3, 3, "ZNpdfBun.mdb")),
              seen(stage2::compactProgress(1, 3, "ZNpdf.mdb")));
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](const QString& t) {
        return t.startsWith(stage2::archiveProgress("BKDB2024_No1.LZH")) && t.contains("ファイル");
    })) << p.join("\n").toStdString();
    // Checking and compacting end with their counts shown: the window gets them as the
    // window-less run does (the same calls; the batch shell only leaves some out).
    EXPECT_TRUE(p.contains(stage2::checkProgress(1, 3, "ZNpdf.mdb") + "　件数 2/2 テーブル"))
        << p.join("\n").toStdString();
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](const QString& t) {
        return t.startsWith(stage2::compactProgress(1, 3, "ZNpdf.mdb") + "　ディスクへ書き込み");
    })) << p.join("\n").toStdString();
    EXPECT_EQ(p.back(), stage2::endProgress(true));
    EXPECT_EQ(shell.pointer(), ui::Pointer::Default);
    EXPECT_EQ(shell.pointerHistory.front(), ui::Pointer::Busy);

    // Only the BKUP folder changed; no list file and no lock is left behind.
    EXPECT_EQ(fingerprints(filesBelow(inst.root(), "DATA/BKUP")), outside);
    EXPECT_FALSE(fs::exists(inst.bkup() / ".tarnwick2-db.lst"));
    std::unique_ptr<fsys::FileLock> lock;
    EXPECT_TRUE(fsys::FileLock::tryLock((inst.bkup() / ".tarnwick-pass.lock").string(), lock).ok());
}

// Copies made without the rows they leave out have next to no free pages: rewriting them
// would gain nothing. Each is checked once and archived as it is.
TEST(Stage2Flow, CompactCopiesAreCheckedOnceAndNotRewritten) {
    Installation inst;
    for (const auto& name : kCopyNames) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(inst.copy(name).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        fs::permissions(inst.copy(name), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::map<std::string, std::string> before;
    for (const auto& name : kCopyNames) before[name] = readFile(inst.copy(name));
    const int checks = db::workCounts().integrityChecks, rewrites = db::workCounts().rewrites;
    FakeShell shell;
    const stage2::Report r = runStage(inst, shell);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_EQ(db::workCounts().integrityChecks - checks, 3);
    EXPECT_EQ(db::workCounts().rewrites - rewrites, 0);
    for (const auto& d : r.databases) {
        EXPECT_FALSE(d.compacted);
        EXPECT_EQ(d.bytesAfter, d.bytesBefore);
        EXPECT_TRUE(shell.message().contains(d.fileName + ": ")) << d.fileName.toStdString();
    }
    std::map<std::string, std::string> after;
    for (const auto& name : kCopyNames) after[name] = readFile(inst.copy(name));
    EXPECT_EQ(after, before);
    EXPECT_EQ(fingerprints(entriesOf(inst.generation(2024, 1))), fingerprints(before));
    // Private copies give a private archive.
    EXPECT_EQ(fs::status(inst.generation(2024, 1)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Stage2Flow, GenerationsMoveUpAndTheOldestGoes) {
    struct Case {
        const char* name;
        std::vector<int> present;
    } cases[] = {{"five earlier generations", {1, 2, 3, 4, 5}},
                 {"generations 1 and 3 only", {1, 3}},
                 {"none", {}}};
    Installation inst;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(inst.yearFolder(2024));
        inst.seedGenerations(2024, c.present);
        FakeShell shell;
        ASSERT_TRUE(runStage(inst, shell).ok());
        for (int k = 2; k <= 5; ++k) {
            const bool wasThere =
                std::find(c.present.begin(), c.present.end(), k - 1) != c.present.end();
            ASSERT_EQ(fs::exists(inst.generation(2024, k)), wasThere) << k;
            if (wasThere) {
                EXPECT_EQ(readFile(inst.generation(2024, k)),
                          "generation " + std::to_string(k - 1));
            }
        }
        EXPECT_EQ(filesBelow(inst.yearFolder(2024)).size(),
                  1 + std::min<size_t>(c.present.size(), 4));
        // The PDF archives of the year are not touched.
        EXPECT_FALSE(fs::exists(inst.yearFolder(2024) / "BKPDF2024_No1.LZH"));
    }
}

TEST(Stage2Flow, CopiesOfAnotherYearAreAskedAboutWithNoAsTheDefault) {
    Installation inst(2023);
    inst.seedGenerations(2024, {1, 2, 3, 4, 5});
    const auto before = treeOf(inst.root());

    FakeShell no;
    const stage2::Report refused = runStage(inst, no);
    EXPECT_EQ(refused.outcome, stage2::Outcome::StaleRefused);
    EXPECT_EQ(stage2::exitCodeFor(refused), ui::kExitRefused);
    ASSERT_EQ(no.boxes.size(), 2u);
    const std::string dates = "(SELECT 日付 d FROM 領収書 UNION ALL SELECT 日付 FROM 発行領収書)";
    const std::string first = scalar(inst.copy("ZNpdf.mdb"), "SELECT min(d) FROM " + dates);
    const std::string last = scalar(inst.copy("ZNpdf.mdb"), "SELECT max(d) FROM " + dates);
    ASSERT_EQ(first.substr(0, 4), "2023");
    EXPECT_EQ(no.boxes[0].text,
              stage2::staleQuestion("ZNpdf.mdb", 2024, QString::fromStdString(first),
                                    QString::fromStdString(last)))
        << no.boxes[0].text.toStdString();
    EXPECT_EQ(no.boxes[0].style, ui::kYesNo | ui::kExclamation | ui::kDefaultButton2);
    EXPECT_EQ(no.boxes[0].answer, ui::kAnswerNo);  // the default
    EXPECT_EQ(no.boxes[1].text, stage2::stoppedMessage(stage2::staleRefusedReason(2024)));
    EXPECT_EQ(treeOf(inst.root()), before);  // not even compacted

    FakeShell yes;
    yes.answer(ui::kAnswerYes);
    const stage2::Report confirmed = runStage(inst, yes);
    EXPECT_TRUE(confirmed.ok()) << confirmed.reason.toStdString();
    EXPECT_EQ(readFile(inst.generation(2024, 2)), "generation 1");
    EXPECT_FALSE(fs::exists(inst.yearFolder(2023)));

    // A main copy without any dated row is asked about as well.
    inst.makeCopies(1999);
    FakeShell empty;
    EXPECT_EQ(runStage(inst, empty).outcome, stage2::Outcome::StaleRefused);
    EXPECT_TRUE(empty.boxes[0].text.contains("日付のあるデータがありません。"));
}

TEST(Stage2Flow, WorkCountsShowWhatTheStageKnowsOrHowLongItHasTakenInHalfSeconds) {
    using Stage = db::WorkProgress::Stage;
    struct Case {
        db::WorkProgress p;
        double seconds;
        const char* text;
    } cases[] = {
        {{Stage::Writing, 3 << 20, 6 << 20}, 0.3, "書き出し 3.0/6.0 MB 50%"},
        {{Stage::Counting, 2, 8}, 9.0, "件数 2/8 テーブル"},
        {{Stage::Checking, 123, 0}, 1.49, "整合性チェック 1.0 秒"},
        {{Stage::Syncing, 0, 0}, 2.5, "ディスクへ書き込み 2.5 秒"},
    };
    for (const Case& c : cases) EXPECT_EQ(stage2::workCounts(c.p, c.seconds), c.text);

    // The seconds count from when the window thread first saw the stage.
    stage2::WorkLine line;
    const auto t0 = stage2::WorkLine::Clock::now();
    EXPECT_EQ(line.counts(t0), "");
    line.callback()({Stage::Checking, 0, 0});
    EXPECT_EQ(line.counts(t0 + std::chrono::seconds(5)), "整合性チェック 0.0 秒");
    EXPECT_EQ(line.counts(t0 + std::chrono::milliseconds(5600)), "整合性チェック 0.5 秒");
    line.callback()({Stage::Syncing, 0, 0});
    EXPECT_EQ(line.counts(t0 + std::chrono::seconds(7)), "ディスクへ書き込み 0.0 秒");
}

TEST(Stage2Flow, EveryRunLogsItsOutcomeAndTheWindowShowsTheFirstStagesSummaryFirst) {
    Installation inst;
    const settings::Settings s = inst.settings();
    const engine::BackupLayout layout(s.HenDir, QString());
    const QDateTime when(QDate(2025, 1, 5), QTime(10, 0));
    // The first stage's entry as it writes it before handing over, and a later pass of another
    // kind that did not hand over: only the former is the first stage of this run.
    const QStringList handedOver{
        QStringLiteral("【処理結果】 Tarnwick2 へ引き渡し 期間 20240101～20241231 保存年 2024"),
        QStringLiteral("ＤＢ: コピー 0.1 秒 / 整理 0.2 秒"),
        QStringLiteral("Tarnwick2: ＤＢを引き渡します。")};
    engine::appendToLog(layout, fsys::realFileSystem(), when,
                        engine::logEntry("Tarnwick", 0, handedOver));
    engine::appendToLog(
        layout, fsys::realFileSystem(), when,
        engine::logEntry("Tarnwick", 0, {"【処理結果】 終了 期間 20230101～20231231 保存年 2023"}));

    FakeShell shell;
    const stage2::Report r = runStage(inst, shell);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    const QString own = stage2::summaryLines(r).join("\r\n");
    EXPECT_EQ(shell.message(), handedOver.join("\r\n") + "\r\n\r\n" + own);

    const QString log = QString::fromStdString(readFile(inst.root() / "DATA/BKUP/tarnwick.log"));
    const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
    const qsizetype heading =
        lines.indexOf(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ―― Tarnwick2 "
                                         "\\S+ \\S+@\\S+ 終了 \\(終了コード 0\\)$"));
    ASSERT_GE(heading, 2) << log.toStdString();
    const QString entry = lines.mid(heading).join(u'\n');
    EXPECT_TRUE(entry.contains("ＤＢの最適化＆圧縮保存 2024年: 終了しました。"));
    EXPECT_TRUE(entry.contains(QStringLiteral("圧縮保存ファイル: %1 (").arg(r.archive)));
    // Each copy's size, compacted or not (a compact copy is left as it is).
    EXPECT_TRUE(entry.contains(
        QRegularExpression("ZNpdfLog.mdb: (最適化 \\S+.* → |\\S+.*\\(最適化していません\\))")))
        << entry.toStdString();

    // A refused run logs why.
    Installation stale(2023);
    FakeShell no;  // answers the question No
    EXPECT_EQ(runStage(stale, no).outcome, stage2::Outcome::StaleRefused);
    const QString staleLog =
        QString::fromStdString(readFile(stale.root() / "DATA/BKUP/tarnwick.log"));
    EXPECT_TRUE(staleLog.contains("中止 (処理できません) (終了コード 2)"))
        << staleLog.toStdString();
    EXPECT_TRUE(staleLog.contains(stage2::staleRefusedReason(2024))) << staleLog.toStdString();
    EXPECT_EQ(no.message().indexOf("【処理結果】"), -1);  // no first-stage entry to show
}
