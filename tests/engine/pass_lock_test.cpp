// The installation's pass lock by what lies at its name: taken, held by another pass, or
// refused with the lock file and the reason named — never skipped.

#include "engine/pass_lock.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

struct Installation {
    TempDir dir;
    engine::BackupLayout layout{QString::fromStdString(dir.str()) + "/",
                                QString::fromStdString(dir.str()) + "/rp.lst"};
    fs::path bkup() const { return dir / "BKUP"; }
    fs::path lockFile() const { return layout.passLockPath(); }
    Installation() { fs::create_directory(bkup()); }
};

// Takes the lock as an ordinary user: as root in a child that gives up root first (root
// opens any file), as this user directly. Returns the state, and the reason through a pipe.
engine::PassLock takeAsOrdinaryUser(const Installation& inst) {
    if (::geteuid() != 0) return engine::takePassLock(inst.layout, fsys::realFileSystem());
    fs::permissions(inst.dir.path(), fs::perms::all);
    if (fs::is_directory(inst.bkup())) fs::permissions(inst.bkup(), fs::perms::all);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        const engine::PassLock lock = engine::takePassLock(inst.layout, fsys::realFileSystem());
        const QByteArray reason = lock.reason.toUtf8();
        (void)!::write(pipeFds[1], reason.data(), reason.size());
        ::_exit(static_cast<int>(lock.state));
    }
    ::close(pipeFds[1]);
    QByteArray reason;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    engine::PassLock lock;
    lock.state = static_cast<engine::PassLock::State>(WEXITSTATUS(status));
    lock.reason = QString::fromUtf8(reason);
    return lock;
}

}  // namespace

TEST(PassLock, ARegularFileOrNoneIsTakenAndThenHeldAgainstASecondPass) {
    Installation inst;
    engine::PassLock first = engine::takePassLock(inst.layout, fsys::realFileSystem());
    ASSERT_EQ(first.state, engine::PassLock::State::Taken);
    ASSERT_TRUE(first.held);
    EXPECT_TRUE(fs::is_regular_file(inst.lockFile()));
    const engine::PassLock second = engine::takePassLock(inst.layout, fsys::realFileSystem());
    EXPECT_EQ(second.state, engine::PassLock::State::Held);
    first.held.reset();
    // Left behind by an earlier pass, the file holds nothing.
    EXPECT_EQ(engine::takePassLock(inst.layout, fsys::realFileSystem()).state,
              engine::PassLock::State::Taken);
}

TEST(PassLock, AnythingElseAtItsNameRefusesNamingTheFileAndWhy) {
    struct Case {
        const char* name;
        std::function<void(const Installation&)> plant;
        const char* why;
    };
    const Case cases[] = {
        {"a dangling link",
         [](const Installation& i) { fs::create_symlink(i.dir / "nowhere", i.lockFile()); },
         "シンボリックリンク"},
        {"a link to a regular file",
         [](const Installation& i) {
             std::ofstream(i.dir / "elsewhere");
             fs::create_symlink(i.dir / "elsewhere", i.lockFile());
         },
         "シンボリックリンク"},
        {"a FIFO", [](const Installation& i) { ::mkfifo(i.lockFile().c_str(), 0666); },
         "通常のファイルではありません"},
        {"a folder", [](const Installation& i) { fs::create_directory(i.lockFile()); },
         "フォルダです"},
        {"a file this user cannot write (left 0644 by root)",
         [](const Installation& i) {
             std::ofstream(i.lockFile());
             fs::permissions(i.lockFile(), ::geteuid() == 0 ? fs::perms(0644) : fs::perms(0444));
         },
         "書き込みできません"},
        {"no BKUP folder", [](const Installation& i) { fs::remove(i.bkup()); },
         "BKUP フォルダがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        c.plant(inst);
        const engine::PassLock lock = takeAsOrdinaryUser(inst);
        EXPECT_EQ(lock.state, engine::PassLock::State::Refused);
        EXPECT_TRUE(lock.reason.contains(QString::fromStdString(inst.layout.passLockPath())))
            << lock.reason.toStdString();
        EXPECT_TRUE(lock.reason.contains(QString::fromUtf8(c.why))) << lock.reason.toStdString();
        // Nothing was written through a link or made in place of what was there.
        EXPECT_FALSE(fs::exists(inst.dir / "nowhere"));
    }
}
