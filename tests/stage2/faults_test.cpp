// What can go wrong in the second stage, and that nothing is lost when it does: a table of
// faults (copies missing, not a database, damaged, held open; another pass; a working
// database in the BKUP folder; the year folder a file; a full disk; a failed move) and a
// kill at every change on disk.

#include "engine/messages.h"
#include "fake_shell.h"
#include "faulty_file_system.h"
#include "platform/db/dao_engine.h"
#include "platform/fs/file_system.h"
#include "stage2/second_stage.h"
#include "stage2/texts.h"
#include "stage2_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

using namespace stage2test;
using stage2::Outcome;
using testing_support::FakeShell;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

stage2::Report runStage(const Installation& inst, FakeShell& shell, fsys::FileSystem& fs,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    const settings::Settings s = inst.settings();
    stage2::Request request;
    request.year = 2024;
    request.wait = wait;
    request.poll = std::chrono::milliseconds(50);
    return stage2::runSecondStage(request, {s, shell, fs, {}});
}

std::map<std::string, std::string> copiesOf(const Installation& inst) {
    std::map<std::string, std::string> m;
    for (const auto& name : kCopyNames) m[name] = readFile(inst.copy(name));
    return fingerprints(m);
}

// The contents of the archives in the year folder, under whatever names they have.
std::multiset<std::string> archivesIn(const Installation& inst) {
    std::multiset<std::string> s;
    for (const auto& [name, bytes] : filesBelow(inst.yearFolder(2024))) s.insert(bytes);
    return s;
}

bool holdsEveryGeneration(const Installation& inst, int upTo = 5) {
    const auto present = archivesIn(inst);
    for (int k = 1; k <= upTo; ++k)
        if (!present.count("generation " + std::to_string(k))) return false;
    return true;
}

// Every earlier generation is still there under some name, or the new archive has taken
// generation 1's name and only the oldest has gone.
bool nothingLost(const Installation& inst) {
    if (holdsEveryGeneration(inst)) return true;
    const std::string first = readFile(inst.generation(2024, 1));
    return !first.empty() && first.rfind("generation", 0) != 0 && holdsEveryGeneration(inst, 4);
}

void rewriteSetting(const Installation& inst, const std::string& key, const std::string& value) {
    const fs::path ini = inst.storeRoot() / "FendralM.ini";
    std::string text = readFile(ini);
    const size_t at = text.find(key + "=");
    text.replace(at, text.find('\n', at) - at, key + "=" + value);
    writeFile(ini, text);
}

}  // namespace

TEST(Stage2Faults, AFaultStopsTheRunAndLosesNothing) {
    struct Held {
        db::DBEngine engine;
        std::shared_ptr<db::Database> database;
        std::unique_ptr<fsys::FileLock> lock;
    };
    struct Case {
        const char* name;
        std::function<void(Installation&, Held&, fsys::FaultyFileSystem&)> prepare;
        Outcome outcome;
        std::string reasonHas;
        bool copiesKept;  // the copies byte for byte as they were (nothing compacted)
    };
    const Case cases[] = {
        {"a copy missing", [](auto& i, auto&, auto&) { fs::remove(i.copy("ZNpdfLog.mdb")); },
         Outcome::CopyFaulty, "ZNpdfLog.mdb", true},
        {"a copy that is not a database",
         [](auto& i, auto&, auto&) { writeFile(i.copy("ZNpdfBun.mdb"), "no database"); },
         Outcome::CopyFaulty, "ZNpdfBun.mdb", true},
        {"a damaged copy",
         [](auto& i, auto&, auto&) {
             // A table's root page overwritten: the file's header still reads well.
             const fs::path file = i.copy("ZNpdf.mdb");
             const long page = std::stol(scalar(file, "PRAGMA page_size"));
             const long root = std::stol(
                 scalar(file, "SELECT rootpage FROM sqlite_schema WHERE name = '領収書'"));
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             const std::string garbage(64, '\x7f');
             f.seekp((root - 1) * page);
             f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         Outcome::CopyFaulty, "ZNpdf.mdb", true},
        {"a copy held open by another program",
         [](auto& i, auto& h, auto&) {
             h.database = h.engine.workspace(0).openDatabase(i.copy("ZNpdfLog.mdb").string());
         },
         Outcome::InUse, engine::inUseMessage("ZNpdfLog").toStdString(), true},
        {"another pass on the installation",
         [](auto& i, auto& h, auto&) {
             ASSERT_TRUE(
                 fsys::FileLock::tryLock((i.bkup() / ".tarnwick-pass.lock").string(), h.lock).ok());
         },
         Outcome::AnotherPass, engine::anotherPassMessage().toStdString(), true},
        {"a dangling link at the pass lock's name",
         [](auto& i, auto&, auto&) {
             fs::create_symlink(i.root() / "nowhere", i.bkup() / ".tarnwick-pass.lock");
         },
         Outcome::NoPassLock, ".tarnwick-pass.lock", true},
        {"a folder at the pass lock's name",
         [](auto& i, auto&, auto&) { fs::create_directory(i.bkup() / ".tarnwick-pass.lock"); },
         Outcome::NoPassLock, "フォルダです", true},
        {"a working database in the BKUP folder",
         [](auto& i, auto&, auto&) {
             rewriteSetting(i, "HenDB4", i.copy("ZNpdfBun.mdb").string());
         },
         Outcome::SourceInBkup, "ZNpdfBun.mdb", true},
        {"the year folder is a file",
         [](auto& i, auto&, auto&) {
             fs::remove_all(i.yearFolder(2024));
             writeFile(i.yearFolder(2024), "a file");
         },
         Outcome::ArchiveFailed, "/2024", false},
        {"the disk full while the archive is written",
         [](auto&, auto&, auto& faulty) {
             faulty.refuse = [](fsys::Op op, const std::string& path) {
                 return op == fsys::Op::Write && path.find(".lzh-new") != std::string::npos ? ENOSPC
                                                                                            : 0;
             };
         },
         Outcome::ArchiveFailed, "ディスクの空き容量がありません", false},
        {"a generation that cannot move up",
         [](auto&, auto&, auto& faulty) {
             faulty.refuse = [](fsys::Op op, const std::string& path) {
                 return op == fsys::Op::Rename && path.find("_No3.LZH ->") != std::string::npos
                            ? EACCES
                            : 0;
             };
         },
         Outcome::NotMoved, "アクセス権がありません", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.seedGenerations(2024, {1, 2, 3, 4, 5});
        Held held;
        fsys::FaultyFileSystem faulty;
        c.prepare(inst, held, faulty);
        const auto outside = fingerprints(filesBelow(inst.root(), "DATA/BKUP"));
        const auto copies = copiesOf(inst);
        const auto yearFolder = fingerprints(filesBelow(inst.yearFolder(2024)));
        const auto rows = rowsOf(inst.copy("ZNpdf.mdb"));

        FakeShell shell;
        const stage2::Report r = runStage(inst, shell, faulty, std::chrono::milliseconds(300));
        EXPECT_EQ(r.outcome, c.outcome) << r.reason.toStdString();
        EXPECT_NE(stage2::exitCodeFor(r), ui::kExitDone);
        EXPECT_TRUE(r.reason.toStdString().find(c.reasonHas) != std::string::npos)
            << r.reason.toStdString();
        // The operator is told why, in the closing box and in the summary.
        ASSERT_FALSE(shell.boxes.empty());
        EXPECT_EQ(shell.boxes.back().text, stage2::stoppedMessage(r.reason));
        EXPECT_TRUE(shell.message().contains(r.reason.split("\r\n").front()));
        EXPECT_EQ(shell.progress(), stage2::endProgress(false));

        EXPECT_EQ(fingerprints(filesBelow(inst.root(), "DATA/BKUP")), outside);
        if (c.copiesKept) {
            EXPECT_EQ(copiesOf(inst), copies);
        } else {
            EXPECT_EQ(rowsOf(inst.copy("ZNpdf.mdb")), rows);
        }
        if (c.outcome == Outcome::NotMoved) {
            EXPECT_TRUE(holdsEveryGeneration(inst));
            // The next run finishes the move first, then makes its own archive.
            FakeShell next;
            ASSERT_TRUE(runStage(inst, next, fsys::realFileSystem()).ok());
            EXPECT_EQ(readFile(inst.generation(2024, 4)), "generation 2");
            EXPECT_EQ(readFile(inst.generation(2024, 5)), "generation 3");
        } else if (fs::is_regular_file(inst.yearFolder(2024))) {
            EXPECT_EQ(readFile(inst.yearFolder(2024)), "a file");
        } else {
            EXPECT_EQ(fingerprints(filesBelow(inst.yearFolder(2024))), yearFolder);
        }
        EXPECT_FALSE(fs::exists(inst.bkup() / ".tarnwick2-db.lst"));
    }
}

TEST(Stage2Faults, ACopyStillHeldIsWaitedForWithAVisibleLine) {
    Installation inst;
    db::DBEngine engine;
    auto database = engine.workspace(0).openDatabase(inst.copy("ZNpdfLog.mdb").string());
    FakeShell shell;
    // Let go of the copy while the run waits: the run goes on once it is free.
    int yields = 0;
    shell.onYield = [&] {
        if (++yields == 3) database.reset();
    };
    const stage2::Report r =
        runStage(inst, shell, fsys::realFileSystem(), std::chrono::seconds(20));
    EXPECT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_TRUE(shell.progressHistory.front().startsWith(
        "[BKUPﾎﾙﾀﾞ]の ZNpdfLog の解放を待っています　0/20 秒"))
        << shell.progressHistory.front().toStdString();
}

TEST(Stage2Faults, ACopyTakenByAnotherProgramDuringTheRunIsNotCompactedUnderIt) {
    Installation inst(2023);  // its question gives the moment after the wait and the checks
    const auto copies = copiesOf(inst);
    db::DBEngine engine;
    std::shared_ptr<db::Database> taken;
    FakeShell shell;
    shell.answer(ui::kAnswerYes);
    shell.onBox = [&](const testing_support::ShownBox& box) {
        if ((box.style & 0xF) == ui::kYesNo)
            taken = engine.workspace(0).openDatabase(inst.copy("ZNpdf.mdb").string());
    };
    const stage2::Report r = runStage(inst, shell, fsys::realFileSystem());
    EXPECT_EQ(r.outcome, Outcome::InUse) << r.reason.toStdString();
    EXPECT_EQ(stage2::exitCodeFor(r), ui::kExitRefused);
    EXPECT_TRUE(r.reason.startsWith(engine::inUseMessage("ZNpdf"))) << r.reason.toStdString();
    taken.reset();
    EXPECT_EQ(copiesOf(inst), copies);
    EXPECT_FALSE(fs::exists(inst.generation(2024, 1)));
}

// Every change the run makes on disk goes through the seam; stopping there for good, as a
// kill would, at each one in turn must leave every generation and every copy whole, and the
// next run must finish the work.
TEST(Stage2Faults, AKillAtAnyChangeOnDiskLosesNothingAndTheNextRunFinishes) {
    Installation inst;
    const auto outside = fingerprints(filesBelow(inst.root(), "DATA/BKUP"));
    std::map<std::string, Rows> rows;
    for (const auto& name : kCopyNames) rows[name] = rowsOf(inst.copy(name));
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        fs::remove_all(inst.yearFolder(2024));
        inst.seedGenerations(2024, {1, 2, 3, 4, 5});
        fsys::FaultyFileSystem faulty(unsyncedFileSystem());
        faulty.failAnyAt(n, EIO, /*crash=*/true);
        std::string killedAt;  // the path of the change the kill came at
        faulty.refuse = [&](fsys::Op, const std::string& path) {
            if (!faulty.tripped()) killedAt = path;
            return 0;
        };
        FakeShell killed;
        const stage2::Report r = runStage(inst, killed, faulty);
        if (!faulty.tripped()) {
            EXPECT_TRUE(r.ok()) << r.reason.toStdString();
            break;
        }
        // The log entry is written last, for people (its rename then the BKUP folder's sync):
        // a kill there finds the archive complete.
        const bool atLog = killedAt.find("tarnwick.log") != std::string::npos ||
                           fs::path(killedAt).filename() == "BKUP";
        EXPECT_EQ(r.ok(), atLog) << killedAt;
        ASSERT_TRUE(nothingLost(inst))
            << r.reason.toStdString() << "\n"
            << ::testing::PrintToString(fingerprints(filesBelow(inst.yearFolder(2024))));
        for (const auto& name : kCopyNames) ASSERT_EQ(rowsOf(inst.copy(name)), rows[name]) << name;

        FakeShell next;
        const stage2::Report again = runStage(inst, next, unsyncedFileSystem());
        ASSERT_TRUE(again.ok()) << again.reason.toStdString();
        EXPECT_EQ(fingerprints(entriesOf(inst.generation(2024, 1))), copiesOf(inst));
        // Below the new archive: perhaps the killed run's own, then the earlier ones in order.
        std::vector<std::string> older;
        for (int k = 2; k <= 5; ++k) older.push_back(readFile(inst.generation(2024, k)));
        if (older.front().rfind("generation", 0) != 0) older.erase(older.begin());
        for (size_t k = 0; k < older.size(); ++k)
            EXPECT_EQ(older[k], "generation " + std::to_string(k + 1));
    }
    EXPECT_GT(n, 20);  // the run's changes on disk were all reached
    EXPECT_EQ(fingerprints(filesBelow(inst.root(), "DATA/BKUP")), outside);
}

// Private working databases (0600 copies) under umask 022: the database archive is never
// readable by group or others, from the moment its temporary is made to its final name.
TEST(Stage2Faults, APrivateCopysArchiveIsNeverReadableByOthersWhileItIsMade) {
    Installation inst;
    for (const auto& name : kCopyNames) ::chmod(inst.copy(name).c_str(), 0600);
    // Every mode an archive file of the year folder has: as asked at its creation, as it is
    // just after it, around each mode change and before each rename.
    struct Spy final : fsys::FaultyFileSystem {
        std::string folder;
        std::vector<std::pair<std::string, unsigned>> seen;
        void look(const std::string& what, const std::string& path) {
            struct stat st {};
            if (path.rfind(folder, 0) == 0 && ::lstat(path.c_str(), &st) == 0)
                seen.emplace_back(what + " " + path, st.st_mode & 07777);
        }
        fsys::Status create(const std::string& path, std::unique_ptr<fsys::WritableFile>& out,
                            unsigned mode) override {
            if (path.rfind(folder, 0) == 0) seen.emplace_back("create asks " + path, mode);
            fsys::Status s = FaultyFileSystem::create(path, out, mode);
            look("created", path);
            return s;
        }
        fsys::Status setMode(const std::string& path, unsigned mode) override {
            look("before chmod", path);
            fsys::Status s = FaultyFileSystem::setMode(path, mode);
            look("after chmod", path);
            return s;
        }
        fsys::Status rename(const std::string& from, const std::string& to) override {
            look("renamed", from);
            return FaultyFileSystem::rename(from, to);
        }
    } spy;
    spy.folder = inst.yearFolder(2024).string() + "/";
    const mode_t old = ::umask(022);
    FakeShell shell;
    const stage2::Report r = runStage(inst, shell, spy);
    ::umask(old);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    ASSERT_GE(spy.seen.size(), 3u);
    for (const auto& [what, mode] : spy.seen) EXPECT_EQ(mode & 077, 0u) << what << " " << mode;
    struct stat st {};
    ASSERT_EQ(::stat(inst.generation(2024, 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
