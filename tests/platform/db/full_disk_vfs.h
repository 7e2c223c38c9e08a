#pragma once
// A SQLite file layer for tests that runs out of space on demand: it wraps the default one
// and, while it is installed, makes writes fail with SQLITE_FULL once a byte budget is
// spent (and, if asked, every write to a main database file), without a small disk.

#include <cstdint>

namespace dbtest {

class FullDisk {
  public:
    FullDisk();   // installs itself as the default for connections opened from now on
    ~FullDisk();  // puts the previous default back
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Writes beyond this many more bytes fail; negative: no limit.
    void allowBytes(std::int64_t bytes);
    // Every write to a main database file fails (journals are still written).
    void failDatabaseWrites(bool fail);
    // Writes that failed so far.
    int failures() const;
};

}  // namespace dbtest
