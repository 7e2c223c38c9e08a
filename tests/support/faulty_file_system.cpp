/*
 * Wraps an inner file system and fails chosen operations. Each counted operation, including
 * writes, syncs and closes of the files it creates, first passes through check. check counts the
 * operation per kind and in total, and fails it when the armed count is reached. Only operations
 * that pass reach the inner file system. After a crash-mode trip, every later checked operation
 * fails.
 */
#include "faulty_file_system.h"

#include <algorithm>
#include <iterator>

namespace fsys {
namespace {

// A file of a FaultyFileSystem: its writes, syncs and close count as operations too.
class FaultyFile : public WritableFile {
  public:
    FaultyFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner)
        : WritableFile(inner->path()), owner_(owner), inner_(std::move(inner)) {}
    Status write(std::string_view bytes) override {
        if (Status s = owner_.check(Op::Write, path()); !s.ok()) return s;
        return inner_->write(bytes);
    }
    Status writeAt(std::uint64_t offset, std::string_view bytes) override {
        if (Status s = owner_.check(Op::Write, path()); !s.ok()) return s;
        return inner_->writeAt(offset, bytes);
    }
    Status sync() override {
        if (Status s = owner_.check(Op::Sync, path()); !s.ok()) return s;
        return inner_->sync();
    }
    Status syncData() override {
        // This bypasses check: early data syncs are never counted, and neither a trap nor a crash
        // reaches them.
        if (owner_.failDataSync != 0) return Status::failure(Op::Sync, path(), owner_.failDataSync);
        return inner_->syncData();
    }
    Status close() override {
        if (Status s = owner_.check(Op::Close, path()); !s.ok()) return s;
        return inner_->close();
    }

  private:
    FaultyFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
};

}  // namespace

void FaultyFileSystem::failAt(Op op, int n, int err, bool crash) {
    // Counts and tripped_ are left as they are, so n counts from construction or reset, not from
    // this call.
    anyKind_ = false;
    op_ = op;
    n_ = n;
    err_ = err;
    crash_ = crash;
}

void FaultyFileSystem::failAnyAt(int n, int err, bool crash) {
    failAt(Op::Create, n, err, crash);
    anyKind_ = true;
}

void FaultyFileSystem::reset() {
    std::fill(std::begin(counts_), std::end(counts_), 0);
    total_ = 0;
    n_ = 0;
    tripped_ = false;
}

Status FaultyFileSystem::check(Op op, const std::string& path) {
    // Counting comes first, so refused and failed operations still advance the counts.
    ++counts_[static_cast<int>(op)];
    ++total_;
    if (refuse) {
        if (const int err = refuse(op, path); err != 0) return Status::failure(op, path, err);
    }
    if (tripped_ && crash_) return Status::failure(op, path, err_);
    // failAt(Op::Rename, 2) fails only the second rename, and other kinds see 0. With anyKind_ the
    // running total is compared, so failAnyAt(3) fails the third operation of any kind.
    const int seen = anyKind_ ? total_ : (op == op_ ? counts_[static_cast<int>(op)] : 0);
    // Equality gives a single failure unless crash is set. An n_ of 0, as after reset, disarms the
    // trap.
    if (n_ > 0 && seen == n_) {
        tripped_ = true;
        return Status::failure(op, path, err_);
    }
    return {};
}

Status FaultyFileSystem::create(const std::string& path, std::unique_ptr<WritableFile>& out,
                                unsigned mode) {
    if (Status s = check(Op::Create, path); !s.ok()) return s;
    std::unique_ptr<WritableFile> inner;
    Status s = inner_.create(path, inner, mode);
    // Only a created file is wrapped, so its later operations are counted. On failure, out is left
    // untouched.
    if (s.ok()) out = std::make_unique<FaultyFile>(*this, std::move(inner));
    return s;
}

Status FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    // refuse and the failure both see the two paths joined as one string.
    if (Status s = check(Op::Rename, from + " -> " + to); !s.ok()) return s;
    return inner_.rename(from, to);
}

Status FaultyFileSystem::remove(const std::string& path) {
    if (Status s = check(Op::Remove, path); !s.ok()) return s;
    return inner_.remove(path);
}

Status FaultyFileSystem::makeDir(const std::string& path, unsigned mode) {
    if (Status s = check(Op::MakeDir, path); !s.ok()) return s;
    return inner_.makeDir(path, mode);
}

Status FaultyFileSystem::syncDir(const std::string& folder) {
    if (Status s = check(Op::SyncDir, folder); !s.ok()) return s;
    return inner_.syncDir(folder);
}

Status FaultyFileSystem::setMode(const std::string& path, unsigned mode) {
    if (Status s = check(Op::SetMode, path); !s.ok()) return s;
    return inner_.setMode(path, mode);
}

}  // namespace fsys
