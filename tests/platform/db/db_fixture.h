#pragma once
// Small helpers for the engine's tests: make database files with plain SQLite, read them
// back, and run a helper in a second process.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dbtest {

// Creates (or opens) the database file and runs `sql` on it; fails the test on error.
void execSql(const std::string& file, const std::string& sql);
// The first column of every row of `sql`, as text ("NULL" for NULL). Opens read-write
// (never creating) so that a hot journal left by a killed writer is rolled back.
std::vector<std::string> column(const std::string& file, const std::string& sql);
std::int64_t scalar(const std::string& file, const std::string& sql);

// A forked child that runs `body` and then waits to be killed. The parent returns once
// the child has written its ready byte (after `body`). Killed with SIGKILL on destruction
// (or when the parent dies). Fork only while this process holds no SQLite lock: the
// child inherits SQLite's in-process lock bookkeeping, and its own locks would then not
// be taken for real.
class Child {
  public:
    explicit Child(const std::function<void()>& body);
    ~Child();
    void kill();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace dbtest
