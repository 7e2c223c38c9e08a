#include "platform/lha/archive_file.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace lha {
namespace {

constexpr std::size_t kBuffer = 256u << 10;
// Data synced early in steps of this much. The final sync's time grows with what it still
// has to bring to the disk (on a virtual disk about 0.7 ms per MiB, even after the data was
// handed to the disk); synced in steps while the archive grows, that time is overlapped with
// the compressing.
constexpr std::uint64_t kEarlySync = 4u << 20;
constexpr const char* kSuffix = ".lzh-new";

std::atomic<unsigned> sequence{0};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id in a temporary's name when `entry` follows the pattern for `name`.
std::optional<long> leftoverPid(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    const std::string suffix = kSuffix;
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix))
        return std::nullopt;
    const std::string middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos) return std::nullopt;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9')) return std::nullopt;
    return std::strtol(middle.substr(0, dash).c_str(), nullptr, 10);
}

bool processGone(long pid) {
    if (pid == ::getpid()) return true;  // ours from an earlier pack: this one made none yet
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

// One thread that syncs the file's data when asked; the first failure is kept for the
// final sync to report (a failed early sync may not show again on the final one).
class ArchiveFile::EarlySync {
  public:
    explicit EarlySync(fsys::WritableFile& file) : file_(file), thread_([this] { run(); }) {}
    ~EarlySync() { (void)finish(); }
    void request() {
        std::lock_guard lock(m_);
        wanted_ = true;
        cv_.notify_one();
    }
    // Waits for a sync under way; the first failure, if any.
    fsys::Status finish() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        return failure_;
    }

  private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return wanted_ || stop_; });
            if (stop_) return;  // the final sync follows at once
            wanted_ = false;
            lock.unlock();
            fsys::Status s = file_.syncData();
            lock.lock();
            if (!s.ok() && failure_.ok()) failure_ = std::move(s);
        }
    }

    fsys::WritableFile& file_;
    std::mutex m_;
    std::condition_variable cv_;
    bool wanted_ = false, stop_ = false;
    fsys::Status failure_;
    std::thread thread_;
};

ArchiveFile::ArchiveFile(fsys::FileSystem& fs, std::string target, std::optional<unsigned> mode)
    : fs_(fs),
      target_(std::move(target)),
      folder_(folderOf(target_)),
      name_(nameOf(target_)),
      mode_(mode) {}

ArchiveFile::~ArchiveFile() {
    if (!committed_) abandon();
}

bool ArchiveFile::fail(fsys::Status s) {
    if (status_.ok()) status_ = std::move(s);
    return false;
}

void ArchiveFile::removeLeftovers(std::vector<Skipped>& notes) {
    std::vector<std::string> names;
    if (!fs_.list(folder_, names).ok()) return;  // the create below reports the folder
    for (const auto& n : names) {
        auto pid = leftoverPid(n, name_);
        if (!pid || !processGone(*pid)) continue;
        const std::string path = folder_ + "/" + n;
        if (fsys::Status s = fs_.remove(path); !s.ok())
            notes.push_back(
                {path, "a temporary left by an earlier pack, not removed: " + s.message()});
    }
}

bool ArchiveFile::create() {
    temp_ = folder_ + "/." + name_ + "." + std::to_string(::getpid()) + "-" +
            std::to_string(sequence++) + kSuffix;
    if (fsys::Status s = fs_.create(temp_, file_, mode_.value_or(0666)); !s.ok()) {
        temp_.clear();
        return fail(s);
    }
    buffer_.reserve(kBuffer);
    return true;
}

bool ArchiveFile::write(const void* data, std::size_t size) {
    if (!status_.ok()) return false;
    offset_ += size;
    // Everything goes through the one buffer, large pieces too: the first time the system
    // reads a page of a process it costs as much as copying a few hundred KiB, and the
    // buffer's pages are read again and again while a fresh piece's are new.
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t take = std::min(size, kBuffer - buffer_.size());
        buffer_.append(p, take);
        p += take;
        size -= take;
        if (buffer_.size() == kBuffer && !flush()) return false;
    }
    return true;
}

bool ArchiveFile::flush() {
    if (!status_.ok()) return false;
    if (buffer_.empty()) return true;
    fsys::Status s = file_->write(buffer_);
    buffer_.clear();
    if (!s.ok()) return fail(s);
    if (offset_ - syncedTo_ >= kEarlySync) {
        if (!early_) early_ = std::make_unique<EarlySync>(*file_);
        early_->request();
        syncedTo_ = offset_;
    }
    return true;
}

bool ArchiveFile::patch(std::uint64_t offset, std::string_view bytes) {
    if (!flush()) return false;
    fsys::Status s = file_->writeAt(offset, bytes);
    return s.ok() || fail(s);
}

bool ArchiveFile::sync() {
    if (!flush()) return false;
    if (early_) {
        fsys::Status failed = early_->finish();
        early_.reset();
        if (!failed.ok()) return fail(failed);
    }
    fsys::Status s = file_->sync();
    return s.ok() || fail(s);
}

bool ArchiveFile::commit() {
    if (!flush()) return false;
    if (early_) {
        fsys::Status failed = early_->finish();
        early_.reset();
        if (!failed.ok()) return fail(failed);
    }
    // A replaced archive keeps its mode (receipts may be private), never wider than the mode
    // asked for; a new one has the mode of create() through the process's umask.
    const fsys::Info old = fs_.info(target_);
    if (old.kind == fsys::Kind::File) {
        const unsigned mode = mode_ ? old.mode & *mode_ : old.mode;
        if (fsys::Status s = fs_.setMode(temp_, mode); !s.ok()) return fail(s);
    }
    if (fsys::Status s = file_->close(); !s.ok()) return fail(s);
    file_.reset();
    if (fsys::Status s = fs_.rename(temp_, target_); !s.ok()) return fail(s);
    committed_ = true;
    temp_.clear();
    if (fsys::Status s = fs_.syncDir(folder_); !s.ok()) return fail(s);
    return true;
}

void ArchiveFile::abandon() {
    early_.reset();
    file_.reset();
    if (!temp_.empty()) (void)fs_.remove(temp_);  // left for the next pack when it fails
    temp_.clear();
}

}  // namespace lha
