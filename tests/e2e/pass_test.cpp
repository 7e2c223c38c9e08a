// Whole passes through the screen on sample installations: the year copy and its tidy-up,
// the PDF archive with its generations, the hand-off. Every test checks that the
// product's working databases and PDF files are left byte for byte as they were and that
// nothing outside the BKUP folder and the list file was written.

#include "console/frm_db_bk.h"
#include "engine/archive_engine.h"
#include "fake_shell.h"
#include "faulty_file_system.h"
#include "platform/db/dao_engine.h"
#include "platform/fs/file_system.h"
#include "platform/process/launcher.h"
#include "sample_installation.h"
#include "screen_on_site.h"
#include "tables/schema.h"
#include "temp_dir.h"

#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using testing_support::FakeShell;
using testing_support::readFile;
using testing_support::SampleInstallation;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// path relative to the installation -> content hash ("dir" for folders)
using Snapshot = std::map<std::string, QByteArray>;

// Maps every entry below root to "link", "dir" or the SHA-1 of its bytes. A link is recorded as
// such and never read.
Snapshot snapshot(const fs::path& root) {
    Snapshot s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            s[rel] = "link";
        else if (e.is_directory())
            s[rel] = "dir";
        else
            s[rel] = QCryptographicHash::hash(QByteArray::fromStdString(readFile(e.path())),
                                              QCryptographicHash::Sha1);
    }
    return s;
}

// What a pass may write: the BKUP folder with everything in it, and the list file.
bool mayChange(const std::string& rel) {
    // The prefix test with position 0 matches only paths inside DATA/BKUP/, so a sibling such as
    // DATA/BKUPX is not allowed. The second stage's log file is allowed as well.
    return rel == "DATA/BKUP" || rel.rfind("DATA/BKUP/", 0) == 0 || rel == "prog/rp.lst" ||
           rel == "Tarnwick2.log";
}

// Every entry from before must still be there with the same hash unless it may change, and every
// new entry must be one that may change. A removal stops this helper's checks at once.
void expectOnlyAllowedChanges(const Snapshot& before, const Snapshot& after) {
    for (const auto& [rel, hash] : before) {
        if (mayChange(rel)) continue;
        auto it = after.find(rel);
        ASSERT_TRUE(it != after.end()) << rel << " was removed";
        EXPECT_EQ(it->second, hash) << rel << " was changed";
    }
    for (const auto& [rel, hash] : after)
        EXPECT_TRUE(before.count(rel) || mayChange(rel)) << rel << " was created";
}

// Three disjoint counts by the date column: in the period, dated outside it, and undated.
struct Rows {
    long inPeriod = 0, outside = 0, undated = 0;
};

Rows countRows(const fs::path& file, const schema::Table& t, const std::string& from,
               const std::string& to) {
    Rows r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file;
        return r;
    }
    // dateColumn counts from 1.
    const std::string d = schema::quoteIdentifier(t.columns[t.dateColumn - 1].name);
    // Dates are eight-digit text, so string comparison follows date order, and both ends of the
    // period are included. For a NULL date, "<> ''" is NULL, so undated rows never count as
    // outside. On an empty table the sums are NULL and are read as 0.
    const std::string sql = "SELECT sum(" + d + " IS NULL OR " + d + " = ''), sum(" + d +
                            " >= ?1 AND " + d + " <= ?2), sum(" + d + " <> '' AND (" + d +
                            " < ?1 OR " + d + " > ?2)) FROM " + schema::quoteIdentifier(t.name);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
        r.undated = sqlite3_column_int64(st, 0);
        r.inPeriod = sqlite3_column_int64(st, 1);
        r.outside = sqlite3_column_int64(st, 2);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

// True when the shell can find the program on its search path.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// All output is discarded, and the system() status is 0 only on success.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The regular files below `root`, relative path -> bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> m;
    if (!fs::exists(root)) return m;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) m[fs::relative(e.path(), root).string()] = readFile(e.path());
    return m;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// The same files; with `exactNames` false, names holding other than ASCII are not compared
// (their contents still are).
::testing::AssertionResult sameFiles(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want,
                                     bool exactNames) {
    // With exactNames the maps must be equal. Otherwise all contents are compared as a multiset,
    // with names ignored, and ASCII-named files must match by both name and bytes. An archive
    // holding one ASCII and one Japanese-named PDF passes if the ASCII entry matches and the other
    // file's bytes appear under any name.
    if (exactNames) {
        if (got == want) return ::testing::AssertionSuccess();
    } else {
        std::multiset<std::string> gotContents, wantContents;
        std::map<std::string, std::string> gotAscii, wantAscii;
        for (const auto& [n, b] : got) {
            gotContents.insert(b);
            if (isAscii(n)) gotAscii[n] = b;
        }
        for (const auto& [n, b] : want) {
            wantContents.insert(b);
            if (isAscii(n)) wantAscii[n] = b;
        }
        if (gotContents == wantContents && gotAscii == wantAscii)
            return ::testing::AssertionSuccess();
    }
    // On failure, both sides are listed by name and size.
    auto names = [](const std::map<std::string, std::string>& m) {
        std::string s;
        for (const auto& [n, b] : m) s += n + " (" + std::to_string(b.size()) + ")\n";
        return s;
    };
    return ::testing::AssertionFailure() << "extracted:\n"
                                         << names(got) << "expected:\n"
                                         << names(want);
}

class PassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three years of sample data from 2023, 400 rows per table and two PDFs per month folder.
        ASSERT_TRUE(dir.build({.firstYear = 2023, .years = 3, .rows = 400, .pdfsPerMonth = 2}));
    }

    // Each call replaces the previous screen. startProgram records the program and its arguments,
    // runs the optional hook, and then really starts the program detached. A null fileSystem or
    // archiver is passed through as given.
    console::frmDbBk& start(engine::Archiver archiver = nullptr) {
        console::Environment env = testing_support::screenEnvironment(dir, shell);
        env.startProgram = [this](const QString& p, const QStringList& a) {
            startedProgram = p;
            startedArgs = a;
            if (screenStartProgram) screenStartProgram();
            return process::startDetached(p, a);
        };
        env.fileSystem = fileSystem;
        env.archiver = std::move(archiver);
        screen = std::make_unique<console::frmDbBk>(std::move(env));
        screen->Form_Load();
        return *screen;
    }

    // Runs the pass as a click on the start button would.
    bool press(console::frmDbBk& s) { return testing_support::pressStart(s); }

    QStringList texts() const {
        QStringList t;
        for (const auto& b : shell.boxes) t << b.text;
        return t;
    }

    fs::path yearFolder(int y) const { return dir.yearFolder(y); }
    fs::path generation(int y, int k) const { return dir.pdfGeneration(y, k); }

    // Checks with every independent reader that the archive holds exactly `expected`.
    void expectArchiveHolds(const fs::path& archive,
                            const std::map<std::string, std::string>& expected) {
        // The archive path is single-quoted for the shell, and the first '%' in each command is
        // replaced by the output folder.
        const std::string a = "'" + archive.string() + "'";
        struct Reader {
            const char* program;
            std::string command;  // extracts into the folder "out" of the current folder
        } readers[] = {
            {"lha", "cd '%' && lha xq " + a},
            {"bsdtar", "bsdtar -xf " + a + " -C '%'"},
            {"7zz", "7zz x -y -o'%' " + a},
        };
        for (const auto& r : readers) {
            // A missing reader counts as a failure, not a skip, and the remaining readers still
            // run.
            if (!have(r.program)) {
                ADD_FAILURE() << r.program << " is not installed";
                continue;
            }
            TempDir out;
            std::string command = r.command;
            command.replace(command.find('%'), 1, out.str());
            ASSERT_EQ(run(command), 0) << command;
            // lhasa and 7-Zip write the archive's CP932 names as raw bytes; only bsdtar
            // decodes them (through the code-page header). Names are compared where the
            // reader can give them back, contents always.
            const bool decodesNames = std::string(r.program) == "bsdtar";
            // Only bsdtar's names are compared exactly; the other readers are checked on contents
            // and ASCII names.
            EXPECT_TRUE(sameFiles(filesBelow(out.path()), expected, decodesNames)) << r.program;
        }
    }

    // The PDFs of the given months, named as the archive names them.
    std::map<std::string, std::string> pdfsOf(const std::vector<std::pair<int, int>>& months) {
        std::map<std::string, std::string> m;
        for (auto [y, mo] : months) {
            char b[8];
            // Month folders are named B01 to B12, and the buffer fits "B", two digits and the
            // terminator.
            std::snprintf(b, sizeof b, "B%02d", mo);
            const fs::path folder = dir / "PDF" / std::to_string(y) / b;
            for (const auto& [rel, bytes] : filesBelow(folder))
                m[std::to_string(y) + "/" + b + "/" + rel] = bytes;
        }
        return m;
    }

    SampleInstallation dir;
    FakeShell shell;
    std::unique_ptr<console::frmDbBk> screen;
    QString startedProgram;
    QStringList startedArgs;
    std::function<void()> screenStartProgram;  // runs as the second stage is started
    fsys::FileSystem* fileSystem = nullptr;
};

// Box texts ending the PDF step and announcing the second stage; the leading space is part of the
// text.
const QString kPdfDone = " ＰＤＦファィルの圧縮保存は終了しました。";
const QString kHandOff =
    " この後、最適化＆圧縮保存のプログラムが起動\r\n\r\nこのプログラムは終了します。";

// An inclusive month range within one year, the whole year by default.
std::vector<std::pair<int, int>> monthsOf(int y, int from = 1, int to = 12) {
    std::vector<std::pair<int, int>> v;
    for (int m = from; m <= to; ++m) v.push_back({y, m});
    return v;
}

}  // namespace

TEST_F(PassTest, AFullPassCopiesTidiesArchivesAndHandsOver) {
    const Snapshot before = snapshot(dir.path());
    auto& s = start();
    QTest::mouseClick(s.Chk_Bkup[1], Qt::LeftButton);  // makes the BKUP folder
    ASSERT_TRUE(fs::is_directory(dir / "DATA" / "BKUP"));
    // press is true in the tests where the pass hands over to the second stage.
    ASSERT_TRUE(press(s));

    EXPECT_EQ(texts(), (QStringList{kPdfDone, kHandOff}));

    // Every table of every copy holds only the period (and the undated rows the walk
    // never reaches); the sources are untouched.
    for (const auto& t : schema::tables()) {
        SCOPED_TRACE(t.name);
        const std::string file = schema::defaultFileName(t.database);
        // Both the source and the copy are counted over the same period.
        const Rows src = countRows(dir / "DATA" / file, t, "20240101", "20241231");
        const Rows copy = countRows(dir / "DATA" / "BKUP" / file, t, "20240101", "20241231");
        EXPECT_GT(src.inPeriod, 0);
        EXPECT_GT(src.outside, 0);
        EXPECT_EQ(copy.inPeriod, src.inPeriod);
        EXPECT_EQ(copy.outside, 0);
        EXPECT_EQ(copy.undated, src.undated);
    }

    // One archive for 2024 holding exactly the PDFs of its twelve month folders.
    EXPECT_TRUE(fs::is_regular_file(generation(2024, 1)));
    EXPECT_FALSE(fs::exists(generation(2024, 2)));
    expectArchiveHolds(generation(2024, 1), pdfsOf(monthsOf(2024)));
    // The product's report, then the summary; the same summary is in the log.
    const QString report =
        "\r\nFendral ＰＤＦバックアップ\r\n保存ファイルの移動コピー ( 5 <= 4  <= 3  <= 2  <= "
        "1 )\r\n最新は　" +
        QString::fromStdString(generation(2024, 1).string()) + " です。";
    const QString message = s.Lbl_Message->text();
    EXPECT_TRUE(message.startsWith(report + "\r\n\r\n【処理結果】 Tarnwick2 へ引き渡し 期間 "
                                            "20240101～20241231 保存年 2024\r\nＤＢ: コピー "))
        << message.toStdString();
    const Rows kept = countRows(dir / "DATA" / "BKUP" / "ZNpdf.mdb", schema::table("領収書"),
                                "20240101", "20241231");
    const Rows source =
        countRows(dir / "DATA" / "ZNpdf.mdb", schema::table("領収書"), "20240101", "20241231");
    // Kept rows are the copy's in-period plus undated rows, and deleted rows are those the source
    // holds outside the period.
    EXPECT_TRUE(message.contains(QString("ZNpdf.mdb 領収書: 残 %1 件 / 削除 %2 件")
                                     .arg(kept.inPeriod + kept.undated)
                                     .arg(source.outside)))
        << message.toStdString();
    EXPECT_TRUE(message.contains("　2024年: " + QString::number(pdfsOf(monthsOf(2024)).size()) +
                                 " ファイル "));
    const QString log = QString::fromStdString(readFile(dir / "DATA" / "BKUP" / "tarnwick.log"));
    // The databases' archive is the second stage's to make: the pass does not claim it.
    EXPECT_TRUE(
        log.contains("【処理結果】 Tarnwick2 へ引き渡し 期間 20240101～20241231 保存年 2024\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("―― Tarnwick " + QString(TARNWICK_VERSION) + " "));
    EXPECT_TRUE(log.contains("Tarnwick2: ＤＢを引き渡します。"));
    EXPECT_TRUE(log.contains("ZNpdf.mdb 領収書: 残 "));

    // The list file: one line per month folder, in CP932 with CR LF.
    const std::string list = readFile(dir / "prog" / "rp.lst");
    const std::string pdfDir = (dir / "PDF").string() + "/";
    // The first line names the PDF folder, the first month folder, the file pattern and the
    // switch, each quoted, ending in CR LF.
    EXPECT_EQ(list.substr(0, list.find("\r\n") + 2),
              "\"" + pdfDir + "\" \"2024/B01\" \"|*.pdf\" -x \r\n");
    // Twelve line ends mean one line for each of the twelve month folders.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 12);

    // The second stage, started with the save year; the stub records its arguments.
    EXPECT_EQ(startedProgram, QString::fromStdString((dir / "Tarnwick2").string()));
    EXPECT_EQ(startedArgs, QStringList{"2024"});
    // The second stage runs detached, so its log is polled for up to 100 × 50 ms, which is 5
    // seconds.
    for (int i = 0; i < 100 && readFile(dir / "Tarnwick2.log").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readFile(dir / "Tarnwick2.log"), "2024\n");

    // The end released the copies: no lock file is left.
    EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNpdf.ldb"));
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

// With the database box off, the pass only archives PDFs. press is false, nothing is copied and no
// second stage starts.
TEST_F(PassTest, PdfOnlyArchivesAndTheScreenStays) {
    const Snapshot before = snapshot(dir.path());
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[0]->setChecked(false);
    EXPECT_FALSE(press(s));
    EXPECT_EQ(texts(), QStringList{kPdfDone});
    EXPECT_TRUE(fs::is_regular_file(generation(2024, 1)));
    EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNpdf.mdb"));
    EXPECT_TRUE(startedProgram.isEmpty());
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

// With the period box off, the pass hands over with the save year and never creates the BKUP
// folder.
TEST_F(PassTest, DbWithoutThePeriodBoxHandsOverWithoutACopy) {
    const Snapshot before = snapshot(dir.path());
    auto& s = start();
    s.Ch_DBsel[1]->setChecked(false);
    EXPECT_TRUE(press(s));
    EXPECT_EQ(texts(), QStringList{kHandOff});
    EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP"));
    EXPECT_EQ(startedArgs, QStringList{"2024"});
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

// A log copy held open by another engine is refused with a box naming it. The refusal comes before
// any copy is written, yet the PDFs are still archived. The screen stays loaded and its exit code
// records the refusal.
TEST_F(PassTest, ACopyInUseIsRefusedAndTheScreenStays) {
    fs::create_directories(dir / "DATA" / "BKUP");
    fs::copy_file(dir / "DATA" / "ZNpdfLog.mdb", dir / "DATA" / "BKUP" / "ZNpdfLog.mdb");
    const Snapshot before = snapshot(dir.path());
    {
        // Another program holds the log copy open.
        db::DBEngine other;
        // Held for the whole block and released at its end, before the final snapshot.
        auto held =
            other.workspace(0).openDatabase((dir / "DATA" / "BKUP" / "ZNpdfLog.mdb").string());
        auto& s = start();
        s.Chk_Bkup[1]->setChecked(true);
        EXPECT_FALSE(press(s));
        EXPECT_EQ(
            texts(),
            (QStringList{
                "ZNpdfLog" +
                    QString("は現在使用です。\r\nメインプログラムを一度終了し、その後処理願います"),
                kPdfDone}));
        EXPECT_EQ(shell.boxes[0].style, 0);
        EXPECT_EQ(shell.boxes[0].title, "Tarnwick");
        // Every copy is checked before any is touched: nothing of the other period is
        // put beside the copy in use.
        EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNpdf.mdb"));
        EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / "ZNpdfBun.mdb"));
        EXPECT_TRUE(fs::is_regular_file(generation(2024, 1)));  // the PDFs are still archived
        EXPECT_TRUE(startedProgram.isEmpty());
        EXPECT_FALSE(s.unloaded());
        EXPECT_EQ(s.exitCode(), ui::kExitRefused);
    }
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

// A lock file with no database holding it does not count as the copy being in use.
TEST_F(PassTest, AStaleLockFileDoesNotBlockTheCopy) {
    fs::create_directories(dir / "DATA" / "BKUP");
    writeFile(dir / "DATA" / "BKUP" / "ZNpdfLog.ldb", "left by a crash");
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[1]->setChecked(false);
    EXPECT_TRUE(press(s));
    EXPECT_EQ(texts(), QStringList{kHandOff});
    // The log copy was made and tidied like the others.
    for (const char* table : {"RyoUpLOG", "HatuRyoUpLOG"}) {
        const Rows copy = countRows(dir / "DATA" / "BKUP" / "ZNpdfLog.mdb", schema::table(table),
                                    "20240101", "20241231");
        EXPECT_GT(copy.inPeriod, 0) << table;
        EXPECT_EQ(copy.outside, 0) << table;
    }
}

TEST_F(PassTest, ADatabaseThatCannotBeCopiedIsNamedInJapaneseAndNothingIsHandedOver) {
    // 2048 zero bytes with the signature text at offset 4 replace the log database, which the pass
    // then cannot convert. The box names the file, nothing is handed over and the exit code is a
    // failure.
    std::string jet(2048, '\0');
    jet.replace(4, 15, "Standard Jet DB");
    writeFile(dir / "DATA" / "ZNpdfLog.mdb", jet);
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[1]->setChecked(false);
    EXPECT_FALSE(press(s));
    ASSERT_EQ(texts().size(), 1);
    EXPECT_TRUE(
        texts()[0].startsWith("[BKUPﾎﾙﾀﾞ]に Copy できませんでした。\r\nZNpdfLog.mdb: "
                              "Access (Jet) のデータベースを変換できません。\r\n"))
        << texts()[0].toStdString();
    EXPECT_EQ(shell.boxes[0].style, ui::kOkOnly | ui::kExclamation);
    EXPECT_TRUE(startedProgram.isEmpty());
    EXPECT_EQ(s.exitCode(), ui::kExitFailed);
}

// Each existing generation k becomes k+1 and the new archive takes 1, so the year folder then
// holds 1 + min(present, 4) files. With {1, 3} present, 2 and 4 appear beside the new 1, three
// files in all. With five present, the old fifth is gone.
TEST_F(PassTest, GenerationsMoveUpOneNumber) {
    struct Case {
        const char* name;
        std::vector<int> present;
    } cases[] = {{"five earlier generations", {1, 2, 3, 4, 5}},
                 {"generations 1 and 3 only", {1, 3}},
                 {"none", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty year folder.
        fs::remove_all(yearFolder(2024));
        fs::create_directories(yearFolder(2024));
        for (int k : c.present) writeFile(generation(2024, k), "generation " + std::to_string(k));
        // The shell is shared across cases, so its boxes are cleared, while start() builds a new
        // screen each time.
        shell.boxes.clear();
        auto& s = start();
        s.Chk_Bkup[1]->setChecked(true);
        s.Ch_DBsel[0]->setChecked(false);
        press(s);
        EXPECT_EQ(texts(), QStringList{kPdfDone});
        for (int k = 2; k <= 5; ++k) {
            const bool wasThere =
                std::find(c.present.begin(), c.present.end(), k - 1) != c.present.end();
            EXPECT_EQ(fs::exists(generation(2024, k)), wasThere) << k;
            if (wasThere) {
                EXPECT_EQ(readFile(generation(2024, k)), "generation " + std::to_string(k - 1));
            }
        }
        expectArchiveHolds(generation(2024, 1), pdfsOf(monthsOf(2024)));
        EXPECT_EQ(std::distance(fs::directory_iterator(yearFolder(2024)), fs::directory_iterator()),
                  static_cast<long>(1 + std::min<size_t>(c.present.size(), 4)));
    }
}

// A period across two calendar years archives under the first year. The archive holds that year's
// April to December and the next year's January to March, and no folder is made for the second
// year.
TEST_F(PassTest, AFiscalYearPeriodArchivesOnlyTheSaveYearFromTheWholeList) {
    auto& s = start();
    s.ImDate_Kensaku[0]->setDateNumber(20240401);
    s.ImDate_Kensaku[1]->setDateNumber(20250331);
    s.Chk_Bkup[1]->setChecked(true);
    ASSERT_TRUE(press(s));
    auto months = monthsOf(2024, 4, 12);
    for (auto m : monthsOf(2025, 1, 3)) months.push_back(m);
    expectArchiveHolds(generation(2024, 1), pdfsOf(months));
    EXPECT_FALSE(fs::exists(yearFolder(2025)));
    for (const auto& t : schema::tables()) {
        const Rows copy = countRows(dir / "DATA" / "BKUP" / schema::defaultFileName(t.database), t,
                                    "20240401", "20250331");
        EXPECT_EQ(copy.outside, 0) << t.name;
        EXPECT_GT(copy.inPeriod, 0) << t.name;
    }
}

TEST_F(PassTest, AFailingArchiverLeavesEveryGenerationAsItWas) {
    fs::create_directories(yearFolder(2024));
    for (int k = 1; k <= 5; ++k) writeFile(generation(2024, k), "generation " + std::to_string(k));
    // A period whose only month folder holds no PDF: the archiver has nothing to pack and
    // fails.
    for (const auto& e : fs::directory_iterator(dir / "PDF" / "2024" / "B01")) fs::remove(e.path());
    const Snapshot before = snapshot(dir.path());
    auto& s = start();
    s.ImDate_Kensaku[1]->setDateNumber(20240131);
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[0]->setChecked(false);
    press(s);
    ASSERT_EQ(texts().size(), 2);
    EXPECT_EQ(texts()[0], "圧縮に失敗しました。Error Code:0x8007");
    // The end of the PDF step is not announced as done: it says what was not archived.
    EXPECT_EQ(texts()[1],
              " ＰＤＦファィルは圧縮保存されませんでした。\r\n　2024年: 期間の月フォルダに "
              "ＰＤＦファイルがありません (Error Code:0x8007)。\r\n　　nothing to pack: the list "
              "selects no file")
        << texts()[1].toStdString();
    // All five preset generations keep their contents and their count.
    EXPECT_EQ(s.exitCode(), ui::kExitFailed);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(readFile(generation(2024, k)), "generation " + std::to_string(k));
    EXPECT_EQ(std::distance(fs::directory_iterator(yearFolder(2024)), fs::directory_iterator()), 5);
    // No report of a rotation that did not happen: the summary says what failed.
    EXPECT_TRUE(s.Lbl_Message->text().startsWith(
        "【処理結果】 失敗 期間 20240101～20240131 保存年 2024\r\nＰＤＦ: リスト "))
        << s.Lbl_Message->text().toStdString();
    EXPECT_TRUE(
        s.Lbl_Message->text().contains("　2024年: 期間の月フォルダに ＰＤＦファイルがありません"));
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

TEST_F(PassTest, APdfStepThatArchivesNothingSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString reason;
    } cases[] = {
        {"no folder for the year", [&] { fs::remove_all(dir / "PDF" / "2024"); },
         "ＰＤＦフォルダ [" + QString::fromStdString((dir / "PDF").string()) +
             "/] に 2024 年のフォルダがありません。"},
        {"no month folder in the period", [&] { fs::create_directories(dir / "PDF" / "2024"); },
         "期間 20240101～20241231 の月フォルダ (B01～B12) がありません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases build on each other: the first removes the year's PDF folder, and the second
        // recreates it empty, with no month folders.
        c.prepare();
        shell.boxes.clear();
        const Snapshot before = snapshot(dir.path());
        auto& s = start();
        s.Chk_Bkup[1]->setChecked(true);
        s.Ch_DBsel[0]->setChecked(false);
        EXPECT_FALSE(press(s));
        EXPECT_EQ(texts(), QStringList{" ＰＤＦファィルは圧縮保存されませんでした。\r\n　2024年: " +
                                       c.reason})
            << texts().join("|").toStdString();
        // No archive year folder is created when nothing is archived.
        EXPECT_FALSE(fs::exists(yearFolder(2024)));
        // The product's text stays; but nothing that was asked for was saved.
        EXPECT_EQ(s.exitCode(), ui::kExitFailed);
        expectOnlyAllowedChanges(before, snapshot(dir.path()));
    }
}

TEST_F(PassTest, TheCopiesAreClosedBeforeTheSecondStageStartsOnThem) {
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[1]->setChecked(false);
    bool checked = false;
    // Runs as the second stage is started. At that moment no lock file of any copy may remain, and
    // an exclusive transaction on a copy must succeed.
    screenStartProgram = [&] {
        checked = true;
        for (const char* lock : {"ZNpdf.ldb", "ZNpdfLog.ldb", "ZNpdfBun.ldb"})
            EXPECT_FALSE(fs::exists(dir / "DATA" / "BKUP" / lock)) << lock;
        // Another program can take the copy for itself at once.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "DATA" / "BKUP" / "ZNpdf.mdb").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    EXPECT_TRUE(press(s));
    EXPECT_TRUE(checked);
    // The program ended with the done code.
    EXPECT_EQ(shell.endCode, ui::kExitDone);
}

TEST_F(PassTest, ASecondStageThatCannotStartIsNamedAndTheProgramStillEnds) {
    // Without the second stage's program, the hand-off box is still shown, then a box naming the
    // missing file. press is still true and the end code is a failure.
    fs::remove(dir / "Tarnwick2");
    auto& s = start();
    s.Ch_DBsel[1]->setChecked(false);
    EXPECT_TRUE(press(s));
    ASSERT_EQ(texts().size(), 2);
    EXPECT_EQ(texts()[0], kHandOff);
    EXPECT_EQ(texts()[1], "最適化＆圧縮保存のプログラムを起動できません。\r\n" +
                              QString::fromStdString((dir / "Tarnwick2").string()) +
                              "\r\nファイルがありません。");
    EXPECT_EQ(shell.endCode, ui::kExitFailed);
}

TEST_F(PassTest, OnePassAtATimePerInstallation) {
    fs::create_directories(dir / "DATA" / "BKUP");
    const Snapshot before = snapshot(dir.path());
    {
        // Another window's pass holds the installation.
        std::unique_ptr<fsys::FileLock> other;
        // An existing holder of the pass lock file makes the pass refuse, with its own exit code.
        ASSERT_TRUE(
            fsys::FileLock::tryLock((dir / "DATA" / "BKUP" / ".tarnwick-pass.lock").string(), other)
                .ok());
        auto& s = start();
        s.Chk_Bkup[1]->setChecked(true);
        EXPECT_FALSE(press(s));
        EXPECT_EQ(texts(), QStringList{"この保存処理は既に実行中です。\r\n"
                                       "実行中の処理が終了してから、もう一度処理願います"});
        EXPECT_EQ(s.exitCode(), ui::kExitRefused);
        fs::remove(dir / "DATA" / "BKUP" / ".tarnwick-pass.lock");
        expectOnlyAllowedChanges(before, snapshot(dir.path()));
    }
    // Left behind by a crash, the lock file holds nothing.
    writeFile(dir / "DATA" / "BKUP" / ".tarnwick-pass.lock", "");
    shell.boxes.clear();
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[0]->setChecked(false);
    EXPECT_FALSE(press(s));
    EXPECT_EQ(texts(), QStringList{kPdfDone});
}

// A pass lock that cannot be taken refuses the pass: exclusion is never silently off.
TEST_F(PassTest, APassLockThatCannotBeTakenRefusesThePassNamingIt) {
    fs::create_directories(dir / "DATA" / "BKUP");
    const fs::path lock = dir / "DATA" / "BKUP" / ".tarnwick-pass.lock";
    const Snapshot before = snapshot(dir.path());  // a FIFO is not read: it would wait
    // A FIFO in place of the lock file cannot be taken: the box names its path, the pass is
    // refused and the FIFO stays as it was.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    EXPECT_FALSE(press(s));
    ASSERT_EQ(texts().size(), 1);
    EXPECT_TRUE(texts()[0].contains(QString::fromStdString(lock.string())) &&
                texts()[0].contains("通常のファイルではありません"))
        << texts()[0].toStdString();
    EXPECT_EQ(s.exitCode(), ui::kExitRefused);
    EXPECT_TRUE(fs::is_fifo(lock));
    fs::remove(lock);
    expectOnlyAllowedChanges(before, snapshot(dir.path()));
}

TEST_F(PassTest, TheListGoesToTheCacheFolderWhenTheProgramFolderCannotTakeIt) {
    fsys::FaultyFileSystem refusing;
    const std::string prog = (dir / "prog").string() + "/";
    // Every operation on a path under the program folder fails with EACCES, and all other paths
    // pass.
    refusing.refuse = [&](fsys::Op, const std::string& path) {
        return path.rfind(prog, 0) == 0 ? EACCES : 0;
    };
    // The cache folder is pointed inside the installation only while the pass runs, so the
    // fallback list lands in a known place.
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    fileSystem = &refusing;
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    s.Ch_DBsel[0]->setChecked(false);
    EXPECT_FALSE(press(s));
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(texts(), QStringList{kPdfDone});
    EXPECT_FALSE(fs::exists(dir / "prog" / "rp.lst"));
    const std::string list = readFile(dir / "cache" / "tarnwick" / "rp.lst");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 12);
    expectArchiveHolds(generation(2024, 1), pdfsOf(monthsOf(2024)));
}

// Folder and file names that the narrow code page cannot hold exactly (〜 U+301C as Linux
// input methods type it, é) reach the archiver and the archive unchanged.
TEST_F(PassTest, NamesTheNarrowCodePageCannotHoldAreFoundAndKept) {
    // The data and PDF folders get names with é and the wave dash. Two PDFs whose names differ
    // only in the wave dash against the fullwidth tilde must both arrive as separate files.
    fs::rename(dir / "DATA", dir / "DATAé");
    fs::rename(dir / "PDF", dir / "PDF見積〜");
    const fs::path data = dir / "DATAé", pdf = dir / "PDF見積〜";
    writeFile(pdf / "2024" / "B01" / "見積〜.pdf", "%PDF wave dash");
    writeFile(pdf / "2024" / "B01" / "見積～.pdf", "%PDF fullwidth tilde");
    // The settings file is rewritten so that every folder and database the screen uses resolves to
    // the renamed folders.
    writeFile(dir / "config" / "Fendral" / "FendralM.ini",
              "[DIR]\nAppPath=" + dir.str() + "/\nHenDir=" + data.string() + "/\nHenDB=" +
                  (data / "ZNpdf.mdb").string() + "\nHenDB2=" + (data / "ZNpdfLog.mdb").string() +
                  "\nHenDB4=" + (data / "ZNpdfBun.mdb").string() + "\nPdfDir=" + pdf.string() +
                  "/\n");
    auto& s = start();
    s.Chk_Bkup[1]->setChecked(true);
    EXPECT_TRUE(press(s));
    EXPECT_EQ(texts(), (QStringList{kPdfDone, kHandOff}));
    EXPECT_TRUE(fs::is_regular_file(data / "BKUP" / "ZNpdfBun.mdb"));
    const fs::path archive = data / "BKUP" / "2024" / "BKPDF2024_No1.LZH";
    std::map<std::string, std::string> expected;
    for (int m = 1; m <= 12; ++m) {
        char b[8];
        std::snprintf(b, sizeof b, "B%02d", m);
        for (const auto& [rel, bytes] : filesBelow(pdf / "2024" / b))
            expected[std::string("2024/") + b + "/" + rel] = bytes;
    }
    TempDir out;
    // Only bsdtar is used, since names are compared exactly here.
    ASSERT_EQ(run("bsdtar -xf '" + archive.string() + "' -C '" + out.str() + "'"), 0);
    EXPECT_TRUE(sameFiles(filesBelow(out.path()), expected, true));
    // The list is in UTF-8, marked so, since its folder names are not all exact CP932.
    EXPECT_EQ(readFile(dir / "prog" / "rp.lst").substr(0, 3), "\xEF\xBB\xBF");
}
