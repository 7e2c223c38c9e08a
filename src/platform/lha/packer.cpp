// The writer keeps the first error and abandons the temporary file on it (LevelDB's table
// builder shape). Threads only compress; all file-system writes happen on the caller's
// thread in list order, so the archive's order never depends on timing.
#include "platform/lha/packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/lha/archive_reader.h"
#include "platform/lha/byte_io.h"
#include "platform/lha/crc16.h"
#include "platform/lha/header.h"
#include "platform/lha/lh_decoder.h"
#include "platform/lha/lh_encoder.h"
#include "platform/lha/unlha.h"

namespace lha {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A 64-bit fingerprint of a byte sequence, the same however it is cut into writes: the
// read-back proves with it that an entry reached the file as it was checked in memory.
// Guards against damage on the way to the file, not against a forger.
class Digest final : public ByteSink {
  public:
    bool write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        total_ += size;
        while (size > 0 && fill_ > 0) {
            addByte(*p++);
            --size;
        }
        for (; size >= 8; p += 8, size -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        while (size-- > 0) addByte(*p++);
        return true;
    }
    std::uint64_t value() const {
        Digest d = *this;
        d.mix(d.pending_ ^ (std::uint64_t{d.fill_} << 56));
        d.mix(d.total_);
        return d.h_;
    }

  private:
    void addByte(unsigned char c) {
        pending_ |= std::uint64_t{c} << (8 * fill_);
        if (++fill_ == 8) {
            mix(pending_);
            pending_ = 0;
            fill_ = 0;
        }
    }
    void mix(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x9E3779B97F4A7C15u;
        h_ ^= h_ >> 29;
    }
    std::uint64_t h_ = 0x243F6A8885A308D3u, pending_ = 0, total_ = 0;
    unsigned fill_ = 0;
};

// Decodes a compressed form in memory: true when it gives back `size` bytes with `crc`.
bool decodesTo(Method method, const std::vector<unsigned char>& packed, std::uint64_t size,
               std::uint16_t crc) {
    MemorySource src(packed.data(), packed.size());
    LhDecoder dec(method, src, size);
    unsigned char buf[16384];
    std::uint16_t got = 0;
    std::uint64_t count = 0;
    for (std::size_t n; (n = dec.read(buf, sizeof buf)) > 0; count += n) got = crc16(got, buf, n);
    return !dec.failed() && count == size && got == crc;
}

// One file's compressed form, made by a worker thread.
struct Job {
    const SourceItem* item = nullptr;
    bool done = false;
    int code = 0;
    std::string error;
    bool inMemory = false;  // data holds the compressed bytes; otherwise the writer streams
    bool store = false;     // compression did not pay: the writer copies the file as stored
    NewEntry entry;
    std::vector<unsigned char> data;
};

void compressJob(Job& job, const PackOptions& opt) {
    const SourceItem& it = *job.item;
    if (it.size > opt.inMemoryLimit) return;  // streamed by the writer
    if (it.size == 0) {
        job.store = true;
        return;
    }
    File f(std::fopen(it.diskPath.c_str(), "rb"));
    if (!f) {
        job.code = kUnlhaFileUnreadable;
        job.error = "cannot open " + it.diskPath;
        return;
    }
    FileSource src(f.get());
    VectorSink sink;
    // Room for what data that does not shrink produces, so the buffer is never copied.
    sink.bytes().reserve(static_cast<std::size_t>(it.size + it.size / 64 + 4096));
    EncodeResult r = encodeLh(opt.method, src, sink, it.size);
    switch (r.outcome) {
        case EncodeResult::Outcome::Done:
            if (r.inputSize >= it.size && r.outputSize < r.inputSize) {
                // Checked here, on the compressing thread: the writer's read-back then
                // only confirms that the file holds these very bytes.
                if (!decodesTo(opt.method, sink.bytes(), r.inputSize, r.crc)) {
                    job.code = kUnlhaVerifyFailed;
                    job.error = "compressed form does not decode: " + it.diskPath;
                    return;
                }
                job.inMemory = true;
                job.entry = {it.entryName, false,    opt.method, r.outputSize,
                             r.inputSize,  it.mtime, r.crc};
                job.data = std::move(sink.bytes());
                return;
            }
            job.store = true;  // the file shrank while being read; the store path rechecks it
            return;
        case EncodeResult::Outcome::NotSmaller:
            job.store = true;
            return;
        default:
            job.code = kUnlhaFileUnreadable;
            job.error = "cannot read " + it.diskPath;
            return;
    }
}

// Reads the new archive back while it grows: the writer reports each complete entry and,
// whenever it would wait for a compressing thread, verifies what is written so far instead
// of idling. finish() checks the rest and the end. Every header is parsed with its CRC
// checked; an entry compressed in memory was decoded and its CRC checked by the thread that
// made it, so here its bytes in the file are compared with those (by digest); any other
// entry is decoded here with its CRC checked.
class ReadBack {
  public:
    explicit ReadBack(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), src_(fd_) {}
    ~ReadBack() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // The entries written up to `end`; `checked` is the digest of the last one's header
    // and data when its data was already decoded and checked in memory.
    void written(off_t end, std::optional<std::uint64_t> checked = std::nullopt) {
        complete_ = end;
        expected_.push_back(checked);
    }
    // The end of the archive (the end marker follows the last entry).
    void ended(off_t end) { complete_ = end; }
    bool pending() const { return fd_ >= 0 && src_.offset() < complete_; }
    // Verifies the next complete entry (call only while pending() and before the end marker
    // is written: pending() cannot tell an entry from the marker).
    bool step() {
        EntryHeader h;
        if (reader_.next(h) != ReadStatus::Entry) return false;
        return check();
    }
    bool finish(std::size_t expected, std::string& error) {
        if (fd_ < 0) {
            error = "cannot read back the new archive";
            return false;
        }
        // The rest of the entries, then the end marker.
        for (;;) {
            EntryHeader h;
            ReadStatus s = reader_.next(h);
            if (s == ReadStatus::End) break;
            if (s != ReadStatus::Entry || !check()) {
                error = "read-back failed: " + lastError();
                return false;
            }
        }
        if (entries_ != expected) {
            error = "read-back found a different number of entries";
            return false;
        }
        return true;
    }
    const std::string& lastError() const {
        return mismatch_.empty() ? reader_.lastError() : mismatch_;
    }

  private:
    // Checks the entry whose header was just read: decoded with its CRC checked, or, when
    // that was done in memory, compared by digest with what was written.
    bool check() {
        std::optional<std::uint64_t> checked;
        if (entries_ < expected_.size()) checked = expected_[entries_];
        ++entries_;
        if (!checked) {
            NullSink sink;
            return reader_.extract(sink) == ReadStatus::Entry;
        }
        Digest d;
        if (reader_.copyRaw(d) != ReadStatus::Entry) return false;
        if (d.value() != *checked) {
            mismatch_ = "entry differs from what was written";
            return false;
        }
        return true;
    }

    class PreadSource final : public ByteSource {
      public:
        explicit PreadSource(int fd) : fd_(fd) {}
        std::size_t read(void* buffer, std::size_t size) override {
            ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, buffer, size, offset_);
            if (n < 0) {
                error_ = true;
                return 0;
            }
            offset_ += n;
            return static_cast<std::size_t>(n);
        }
        bool error() const override { return error_; }
        off_t offset() const { return offset_; }

      private:
        int fd_;
        off_t offset_ = 0;
        bool error_ = false;
    };

    int fd_;
    PreadSource src_;
    ArchiveReader reader_{src_};
    off_t complete_ = 0;
    std::size_t entries_ = 0;
    std::vector<std::optional<std::uint64_t>> expected_;  // per entry written, in order
    std::string mismatch_;
};

class Packer {
  public:
    Packer(const std::string& target, const std::vector<SourceItem>& items, const PackOptions& opt)
        : target_(target), items_(items), opt_(opt) {}
    PackReport run();

  private:
    enum class Action { Copy, Item };
    struct Step {
        Action action;
        std::size_t item = 0;      // for Item
        bool fromArchive = false;  // stands for an entry of the existing archive, in its order
    };

    bool fail(int code, std::string why) {
        if (report_.code == 0) {
            report_.code = code;
            report_.message = std::move(why);
        }
        return false;
    }
    bool planUpdate(std::vector<Step>& plan, bool& changed);
    bool openTemp();
    bool writeAll(const std::vector<Step>& plan);
    bool writeDirectory(const SourceItem& it);
    bool writeJob(Job& job);
    bool writeStreamed(const SourceItem& it, bool tryCompress);
    // Flushes and hands the entry just written to the read-back.
    bool entryDone();
    void abandon();

    const std::string target_;
    const std::vector<SourceItem>& items_;
    const PackOptions opt_;
    PackReport report_;
    std::string tempPath_;
    File out_;
    bool existing_ = false;
    std::vector<char> outBuffer_;
    std::optional<ReadBack> readBack_;
    // Digest of the entry just written when its data was checked in memory.
    std::optional<std::uint64_t> checked_;
};

bool Packer::planUpdate(std::vector<Step>& plan, bool& changed) {
    File f(std::fopen(target_.c_str(), "rb"));
    if (!f) return fail(kUnlhaArchiveCorrupt, "cannot open archive " + target_);
    FileSource src(f.get());
    ArchiveReader reader(src);
    std::unordered_map<std::string, std::pair<std::int64_t, bool>> have;  // name -> (mtime, dir)
    std::vector<std::string> order;
    EntryHeader h;
    NullSink sink;
    ReadStatus s;
    while ((s = reader.next(h)) == ReadStatus::Entry) {
        if (reader.extract(sink) != ReadStatus::Entry)
            return fail(kUnlhaArchiveCorrupt, "archive damaged: " + reader.lastError());
        std::string key = lowerAscii(h.path);
        have.emplace(key, std::make_pair(h.mtime, h.isDirectory));
        order.push_back(key);
    }
    if (s != ReadStatus::End)
        return fail(kUnlhaArchiveCorrupt, "archive damaged: " + reader.lastError());

    std::unordered_map<std::string, std::size_t> replace;  // existing name -> item
    std::vector<std::size_t> append;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto found = have.find(lowerAscii(items_[i].entryName));
        if (found == have.end())
            append.push_back(i);
        else if (!items_[i].isDirectory && !found->second.second &&
                 items_[i].mtime > found->second.first)
            replace.emplace(found->first, i);
    }
    for (const auto& key : order) {
        auto r = replace.find(key);
        if (r == replace.end()) {
            plan.push_back({Action::Copy, 0, true});
        } else {
            plan.push_back({Action::Item, r->second, true});
            replace.erase(r);  // a name twice in the archive is replaced once, copied after
        }
    }
    for (std::size_t i : append) plan.push_back({Action::Item, i, false});
    changed = !append.empty() || plan.size() != order.size() ||
              std::any_of(plan.begin(), plan.end(),
                          [](const Step& s) { return s.action == Action::Item; });
    return true;
}

bool Packer::openTemp() {
    std::string dir = ".", name = target_;
    if (auto slash = target_.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : target_.substr(0, slash);
        name = target_.substr(slash + 1);
    }
    tempPath_ = dir + "/." + name + ".XXXXXX";
    int fd = ::mkstemp(tempPath_.data());
    if (fd < 0) {
        tempPath_.clear();
        return fail(kUnlhaCannotWrite, "cannot create a file in " + dir);
    }
    ::fchmod(fd, 0644);
    out_.reset(::fdopen(fd, "w+b"));
    if (!out_) {
        ::close(fd);
        return fail(kUnlhaCannotWrite, "cannot open temporary file");
    }
    outBuffer_.resize(1 << 20);
    std::setvbuf(out_.get(), outBuffer_.data(), _IOFBF, outBuffer_.size());
    return true;
}

bool Packer::writeDirectory(const SourceItem& it) {
    NewEntry e{it.entryName, true, Method::Directory, 0, 0, it.mtime, 0};
    auto h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "name cannot be stored: " + it.entryName);
    if (std::fwrite(h->data(), 1, h->size(), out_.get()) != h->size())
        return fail(kUnlhaCannotWrite, "write failed");
    ++report_.foldersWritten;
    return true;
}

bool Packer::writeJob(Job& job) {
    if (job.code != 0) return fail(job.code, job.error);
    if (!job.inMemory) return writeStreamed(*job.item, !job.store);
    auto h = encodeHeader(job.entry);
    if (!h) return fail(kUnlhaNameNotStorable, "name cannot be stored: " + job.entry.path);
    if (std::fwrite(h->data(), 1, h->size(), out_.get()) != h->size() ||
        std::fwrite(job.data.data(), 1, job.data.size(), out_.get()) != job.data.size())
        return fail(kUnlhaCannotWrite, "write failed");
    Digest d;
    d.write(h->data(), h->size());
    d.write(job.data.data(), job.data.size());
    checked_ = d.value();
    ++report_.filesWritten;
    report_.bytesIn += job.entry.originalSize;
    return true;
}

// Header first with provisional sizes, data straight into the archive, then the header
// again with the real sizes and CRC (its length does not depend on them).
bool Packer::writeStreamed(const SourceItem& it, bool tryCompress) {
    std::FILE* out = out_.get();
    NewEntry e{it.entryName, false, Method::Stored, 0, 0, it.mtime, 0};
    auto h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "name cannot be stored: " + it.entryName);
    const off_t at = ::ftello(out);
    if (at < 0 || std::fwrite(h->data(), 1, h->size(), out) != h->size())
        return fail(kUnlhaCannotWrite, "write failed");
    const off_t dataAt = at + static_cast<off_t>(h->size());

    File in(std::fopen(it.diskPath.c_str(), "rb"));
    if (!in) return fail(kUnlhaFileUnreadable, "cannot open " + it.diskPath);
    bool stored = true;
    if (tryCompress && it.size > 0) {
        FileSource src(in.get());
        FileSink sink(out);
        EncodeResult r = encodeLh(opt_.method, src, sink, it.size);
        if (r.outcome == EncodeResult::Outcome::ReadError)
            return fail(kUnlhaFileUnreadable, "cannot read " + it.diskPath);
        if (r.outcome == EncodeResult::Outcome::WriteError)
            return fail(kUnlhaCannotWrite, "write failed");
        if (r.outcome == EncodeResult::Outcome::Done && r.outputSize < r.inputSize) {
            e.method = opt_.method;
            e.compressedSize = r.outputSize;
            e.originalSize = r.inputSize;
            e.crc = r.crc;
            stored = false;
        } else {
            std::rewind(in.get());
            if (std::fflush(out) != 0 || ::fseeko(out, dataAt, SEEK_SET) != 0)
                return fail(kUnlhaCannotWrite, "seek failed");
        }
    }
    if (stored) {
        std::vector<unsigned char> buf(1 << 16);
        std::uint16_t crc = 0;
        std::uint64_t total = 0;
        for (;;) {
            std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
            if (n == 0) break;
            crc = crc16(crc, buf.data(), n);
            total += n;
            if (std::fwrite(buf.data(), 1, n, out) != n)
                return fail(kUnlhaCannotWrite, "write failed");
        }
        if (std::ferror(in.get())) return fail(kUnlhaFileUnreadable, "cannot read " + it.diskPath);
        e.method = Method::Stored;
        e.compressedSize = e.originalSize = total;
        e.crc = crc;
    }
    h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "file too large: " + it.diskPath);
    const off_t end = dataAt + static_cast<off_t>(e.compressedSize);
    if (std::fflush(out) != 0 || ::fseeko(out, at, SEEK_SET) != 0 ||
        std::fwrite(h->data(), 1, h->size(), out) != h->size() || std::fflush(out) != 0 ||
        ::fseeko(out, end, SEEK_SET) != 0)
        return fail(kUnlhaCannotWrite, "write failed");
    ++report_.filesWritten;
    report_.bytesIn += e.originalSize;
    return true;
}

bool Packer::writeAll(const std::vector<Step>& plan) {
    // A job for every file in plan order; folders and kept entries are written directly.
    std::vector<Job> jobs;
    std::vector<std::size_t> jobOfStep(plan.size(), SIZE_MAX);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].action == Action::Item && !items_[plan[i].item].isDirectory) {
            jobOfStep[i] = jobs.size();
            jobs.push_back(Job{&items_[plan[i].item]});
        }
    }
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0, taken = 0;
    std::uint64_t ahead = 0;  // input bytes of jobs started and not yet taken by the writer
    auto jobCost = [&](const Job& j) {
        return j.item->size <= opt_.inMemoryLimit ? j.item->size : 0;
    };
    bool stop = false;
    auto worker = [&]() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(m);
                // The job the writer needs next may always start; others only while the
                // outputs held ahead of the writer stay within the memory budget.
                cv.wait(lock, [&] {
                    return stop || next >= jobs.size() || next == taken ||
                           ahead + jobCost(jobs[next]) <= opt_.aheadBudget;
                });
                if (stop || next >= jobs.size()) return;
                ahead += jobCost(jobs[next]);
                i = next++;
            }
            compressJob(jobs[i], opt_);
            std::lock_guard lock(m);
            jobs[i].done = true;
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const int count = static_cast<int>(
        std::min<std::size_t>(std::max(1, opt_.threads), std::max<std::size_t>(1, jobs.size())));
    for (int t = 0; t < count; ++t) threads.emplace_back(worker);

    File oldFile;
    std::optional<FileSource> oldSrc;
    std::optional<ArchiveReader> old;
    if (existing_) {
        oldFile.reset(std::fopen(target_.c_str(), "rb"));
        if (oldFile) {
            oldSrc.emplace(oldFile.get());
            old.emplace(*oldSrc);
        }
    }
    bool ok = true;
    FileSink copySink(out_.get());
    for (std::size_t s = 0; ok && s < plan.size(); ++s) {
        const Step& step = plan[s];
        if (step.fromArchive) {
            EntryHeader h;
            if (!old || old->next(h) != ReadStatus::Entry) {
                ok = fail(kUnlhaArchiveCorrupt, "archive changed while being updated");
                break;
            }
            if (step.action == Action::Copy) {
                if (old->copyRaw(copySink) != ReadStatus::Entry) {
                    ok = copySink.failed()
                             ? fail(kUnlhaCannotWrite, "write failed")
                             : fail(kUnlhaArchiveCorrupt, "archive damaged: " + old->lastError());
                }
                ++report_.entriesKept;
                ok = ok && entryDone();
                continue;
            }
            if (old->skip() != ReadStatus::Entry) {
                ok = fail(kUnlhaArchiveCorrupt, "archive damaged: " + old->lastError());
                break;
            }
        }
        const SourceItem& it = items_[step.item];
        if (it.isDirectory) {
            ok = writeDirectory(it) && entryDone();
            continue;
        }
        Job& job = jobs[jobOfStep[s]];
        {
            std::unique_lock lock(m);
            while (ok && !job.done) {
                if (!readBack_->pending()) {
                    cv.wait(lock);
                    continue;
                }
                lock.unlock();
                if (!readBack_->step())
                    ok = fail(kUnlhaVerifyFailed, "read-back failed: " + readBack_->lastError());
                lock.lock();
            }
            if (!ok) break;
            taken = jobOfStep[s] + 1;
            ahead -= jobCost(job);
            cv.notify_all();
        }
        ok = writeJob(job) && entryDone();
        std::vector<unsigned char>().swap(job.data);
    }
    {
        std::lock_guard lock(m);
        stop = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    if (!ok) return false;
    if (std::fputc(0, out_.get()) == EOF || std::fflush(out_.get()) != 0)
        return fail(kUnlhaCannotWrite, "write failed");
    const off_t end = ::ftello(out_.get());
    if (end < 0 || ::ftruncate(::fileno(out_.get()), end) != 0)
        return fail(kUnlhaCannotWrite, "write failed");
    report_.bytesOut = static_cast<std::uint64_t>(end);
    readBack_->ended(end);
    // The file goes to the disk while the rest is read back; both must succeed before
    // the rename.
    const int fd = ::fileno(out_.get());
    int synced = -1;
    std::thread sync([&synced, fd] { synced = ::fsync(fd); });
    std::string error;
    const bool verified = readBack_->finish(plan.size(), error);
    sync.join();
    if (synced != 0) return fail(kUnlhaCannotWrite, "write failed");
    if (!verified) return fail(kUnlhaVerifyFailed, error);
    return true;
}

bool Packer::entryDone() {
    if (std::fflush(out_.get()) != 0) return fail(kUnlhaCannotWrite, "write failed");
    const off_t at = ::ftello(out_.get());
    if (at < 0) return fail(kUnlhaCannotWrite, "write failed");
    readBack_->written(at, checked_);
    checked_.reset();
    return true;
}

void Packer::abandon() {
    readBack_.reset();
    out_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

PackReport Packer::run() {
    std::vector<Step> plan;
    struct stat st;
    existing_ = opt_.update && ::stat(target_.c_str(), &st) == 0;
    if (existing_) {
        bool changed = false;
        if (!planUpdate(plan, changed)) return report_;
        if (!changed) {
            report_.entriesKept = static_cast<int>(plan.size());
            report_.message = "archive already up to date";
            return report_;
        }
    } else {
        for (std::size_t i = 0; i < items_.size(); ++i) plan.push_back({Action::Item, i, false});
    }
    if (!openTemp()) return report_;
    readBack_.emplace(tempPath_);
    if (!writeAll(plan)) {
        abandon();
        return report_;
    }
    readBack_.reset();
    out_.reset();
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        fail(kUnlhaCannotWrite, "cannot rename the new archive into place");
        abandon();
        return report_;
    }
    tempPath_.clear();
    return report_;
}

}  // namespace

PackReport packArchive(const std::string& archivePath, const std::vector<SourceItem>& items,
                       const PackOptions& options) {
    return Packer(archivePath, items, options).run();
}

}  // namespace lha
