#pragma once
// A file system for tests that fails chosen operations of the file-system seam, so that a
// test can check that no archive, copy or source is lost whichever change on disk fails.

#include "platform/fs/file_system.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fsys {

// Wraps another file system and fails chosen operations. failAt(op, n) makes the n-th
// (from 1) operation of kind `op` fail with `err` without reaching the inner file system;
// with `crash` every operation after it fails as well, as if the program had been killed
// there. Counts start at the construction or at reset().
class FaultyFileSystem : public FileSystem {
  public:
    explicit FaultyFileSystem(FileSystem& inner = realFileSystem()) : inner_(inner) {}

    void failAt(Op op, int n, int err = 5 /* EIO */, bool crash = false);
    // Refuses every operation for which `refuse` gives an errno other than 0 (a folder
    // the operator may not write, say), whatever the counts.
    std::function<int(Op op, const std::string& path)> refuse;
    // The n-th operation of any kind.
    void failAnyAt(int n, int err = 5, bool crash = false);
    // Every early data sync of a file (WritableFile::syncData, not counted) fails with this
    // errno when it is not 0.
    int failDataSync = 0;
    void reset();
    int count(Op op) const { return counts_[static_cast<int>(op)]; }
    int total() const { return total_; }
    bool tripped() const { return tripped_; }

    Status create(const std::string& path, std::unique_ptr<WritableFile>& out,
                  unsigned mode = 0666) override;
    Status rename(const std::string& from, const std::string& to) override;
    Status remove(const std::string& path) override;
    Status makeDir(const std::string& path, unsigned mode = 0777) override;
    Status syncDir(const std::string& folder) override;
    Status setMode(const std::string& path, unsigned mode) override;
    Info info(const std::string& path) override { return inner_.info(path); }
    Status list(const std::string& folder, std::vector<std::string>& names) override {
        return inner_.list(folder, names);
    }

    // Used by the files it hands out.
    Status check(Op op, const std::string& path);

  private:
    FileSystem& inner_;
    int counts_[9] = {};
    int total_ = 0;
    bool anyKind_ = false;
    Op op_ = Op::Create;
    int n_ = 0;
    int err_ = 5;
    bool crash_ = false;
    bool tripped_ = false;
};

}  // namespace fsys
