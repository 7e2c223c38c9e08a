// The writer keeps the first error and abandons the temporary file on it (LevelDB's table
// builder shape). Threads only compress; all file-system writes happen on the caller's
// thread in plan order, so the archive's order never depends on timing.
#include "platform/lha/packer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/lha/archive_file.h"
#include "platform/lha/bit_io.h"
#include "platform/lha/compress_pool.h"
#include "platform/lha/crc16.h"
#include "platform/lha/lh_encoder.h"
#include "platform/lha/read_back.h"
#include "platform/lha/source_file.h"

namespace lha {
namespace {

// Pieces smaller than this would cost more in their blocks' tables and primed windows than
// the threads gain.
constexpr std::uint64_t kSmallestPiece = 64u << 10;

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Writes what an encoder produces into the archive, counting the bytes.
class ArchiveSink final : public ByteSink {
  public:
    explicit ArchiveSink(ArchiveFile& out) : out_(out) {}
    bool write(const void* data, std::size_t size) override { return out_.write(data, size); }

  private:
    ArchiveFile& out_;
};

// One step of the plan: copy an entry of the old archive, or write an item (in place of an
// old entry when `fromArchive`).
struct Step {
    bool copy = false;
    std::size_t item = 0;
    bool fromArchive = false;
};

// An entry of the archive being updated, checked once when the plan is made.
struct OldEntry {
    std::string name;
    std::int64_t mtime = 0;
    bool isDirectory = false;
    std::uint64_t digest = 0;  // of its header and stored data
};

class Packer {
  public:
    Packer(const std::string& target, const std::vector<SourceItem>& items, const PackOptions& opt)
        : target_(target),
          items_(items),
          opt_(opt),
          fs_(opt.fileSystem ? *opt.fileSystem : fsys::realFileSystem()),
          out_(fs_, target, opt.archiveMode) {}
    PackReport run();

  private:
    bool fail(int code, std::string why) {
        if (report_.code == 0) {
            report_.code = code;
            report_.message = std::move(why);
        }
        return false;
    }
    bool failWrite() {
        return fail(kUnlhaCannotWrite, "cannot write the archive: " + out_.status().message());
    }
    bool cancelled() const { return opt_.cancel && opt_.cancel->load(); }
    bool readOld(std::vector<OldEntry>& old);
    bool planUpdate(std::vector<Step>& plan, bool& changed);
    bool writeAll(const std::vector<Step>& plan);
    bool writeStep(const Step& step, Job* job, std::optional<ArchiveReader>& old);
    bool writeDirectory(const SourceItem& it);
    bool writeJob(Job& job);
    bool writeSplit(std::size_t first);
    bool finishFile(const SourceItem& it, std::uint64_t at, const NewEntry& e,
                    std::string* header = nullptr);
    bool writeStored(const SourceItem& it);
    bool copyStored(SourceFile& in, ByteSource& src, NewEntry& e, std::uint64_t dataAt,
                    std::uint64_t overwrite);
    bool finishArchive();
    bool entryDone(std::optional<std::uint64_t> checked = std::nullopt);
    bool giveToReadBack(bool due);
    void fileDone(std::uint64_t bytes);
    void tellProgress() {
        if (opt_.progress) opt_.progress(progress_);
    }

    const std::string target_;
    const std::vector<SourceItem>& items_;
    const PackOptions opt_;
    fsys::FileSystem& fs_;
    PackReport report_;
    ArchiveFile out_;
    std::optional<ReadBack> readBack_;
    std::vector<OldEntry> old_;
    std::size_t entriesWritten_ = 0;
    std::size_t oldIndex_ = 0;  // the next entry of the old archive
    // While writeAll runs: the jobs, their threads, and what the writer does while it waits.
    std::vector<Job>* jobs_ = nullptr;
    CompressPool* pool_ = nullptr;
    std::function<int()> idle_;
    Progress progress_;
};

bool Packer::readOld(std::vector<OldEntry>& old) {
    std::FILE* f = std::fopen(target_.c_str(), "rb");
    if (!f)
        return fail(kUnlhaArchiveCorrupt,
                    "cannot read the archive " + target_ + ": " + std::strerror(errno));
    FileSource src(f);
    ArchiveReader reader(src);
    EntryHeader h;
    ReadStatus s;
    NullSink sink;
    while ((s = reader.next(h)) == ReadStatus::Entry) {
        Digest d;
        if (reader.extract(sink, &d) != ReadStatus::Entry) break;
        old.push_back({h.path, h.mtime, h.isDirectory, d.value()});
    }
    std::fclose(f);
    if (s != ReadStatus::End)
        return fail(kUnlhaArchiveCorrupt, "archive " + target_ + " damaged: " + reader.lastError());
    return true;
}

// Which old entry each item stands for: the entry of the same name, or, where only letter
// case differs, the one entry whose folded name is unique among the entries and among the
// items (two names that differ only in case are two files, never one).
bool Packer::planUpdate(std::vector<Step>& plan, bool& changed) {
    if (!readOld(old_)) return false;
    std::unordered_map<std::string, std::size_t> exact;
    std::unordered_map<std::string, int> oldFolded, itemFolded;
    std::unordered_map<std::string, std::size_t> byFold;
    std::unordered_set<std::string> itemNames;
    for (std::size_t k = 0; k < old_.size(); ++k) {
        exact.emplace(old_[k].name, k);
        const std::string f = lowerAscii(old_[k].name);
        ++oldFolded[f];
        byFold.emplace(f, k);
    }
    for (const auto& it : items_) {
        ++itemFolded[lowerAscii(it.archiveName)];
        itemNames.insert(it.archiveName);
    }
    std::unordered_map<std::size_t, std::size_t> replace;  // old entry -> item
    std::vector<std::size_t> append;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const SourceItem& it = items_[i];
        std::optional<std::size_t> k;
        if (auto e = exact.find(it.archiveName); e != exact.end()) {
            k = e->second;
        } else {
            const std::string f = lowerAscii(it.archiveName);
            if (oldFolded[f] == 1 && itemFolded[f] == 1 && !itemNames.count(old_[byFold[f]].name))
                k = byFold[f];
        }
        if (!k)
            append.push_back(i);
        else if (!it.isDirectory && !old_[*k].isDirectory && it.mtime > old_[*k].mtime)
            replace.emplace(*k, i);
    }
    for (std::size_t k = 0; k < old_.size(); ++k) {
        auto r = replace.find(k);
        plan.push_back(r == replace.end() ? Step{true, 0, true} : Step{false, r->second, true});
    }
    for (std::size_t i : append) plan.push_back({false, i, false});
    changed = !append.empty() || !replace.empty();
    return true;
}

bool Packer::writeDirectory(const SourceItem& it) {
    auto h = encodeHeader({it.entryName, true, Method::Directory, 0, 0, it.mtime, 0});
    if (!h) return fail(kUnlhaNameNotStorable, "cannot store the name of " + it.diskPath);
    if (!out_.write(h->data(), h->size())) return failWrite();
    ++report_.foldersWritten;
    return entryDone();
}

bool Packer::writeJob(Job& job) {
    if (job.pieces > 1) return writeSplit(static_cast<std::size_t>(&job - jobs_->data()));
    if (job.store) return writeStored(*job.item);
    auto h = encodeHeader(job.entry);
    if (!h) return fail(kUnlhaNameNotStorable, "cannot store the name of " + job.item->diskPath);
    if (!out_.write(h->data(), h->size()) || !out_.write(job.data.data(), job.data.size()))
        return failWrite();
    Digest d;
    d.write(h->data(), h->size());
    d.write(job.data.data(), job.data.size());
    ++report_.filesWritten;
    report_.bytesIn += job.entry.originalSize;
    fileDone(job.entry.originalSize);
    return entryDone(d.value());
}

// A file compressed in pieces: the header with provisional sizes, each piece's bits joined
// to the ones before as it arrives, then the header again. Each piece was decoded on its
// thread from the bytes before it; the read-back compares the header and the joined data
// with what was written here. Stored instead when the pieces together do not come out
// smaller.
bool Packer::writeSplit(std::size_t first) {
    std::vector<Job>& jobs = *jobs_;
    const SourceItem& it = *jobs[first].item;
    NewEntry e{it.entryName, false, opt_.method, 0, 0, it.mtime, 0};
    auto h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "cannot store the name of " + it.diskPath);
    const std::uint64_t at = out_.offset();
    if (!out_.write(h->data(), h->size())) return failWrite();
    const std::uint64_t dataAt = out_.offset();
    BitJoiner join;
    Digest joined;
    auto emit = [&](const unsigned char* p, std::size_t n) {
        (void)joined.write(p, n);
        return out_.write(p, n);
    };
    std::uint16_t crc = 0;
    std::uint64_t size = 0, bits = 0;
    // Stored as soon as the joined bits would reach the file's size: the stored bytes then
    // cover everything written so far (the rest of the pieces are passed over).
    bool stored = false;
    for (std::size_t j = first; j < first + jobs[first].pieces && !stored; ++j) {
        Job& piece = jobs[j];
        if (j > first) {
            if (!pool_->waitFor(j, idle_)) return false;
            pool_->taken(j);
            if (piece.code != 0) return fail(piece.code, piece.error);
            if (piece.skip)
                return fail(kUnlhaFileUnreadable,
                            "cannot pack " + it.diskPath + ": " + piece.error);
        }
        if ((bits + piece.bits + 7) / 8 >= it.size) {
            stored = true;
        } else {
            if (!join.append(piece.data.data(), piece.bits, emit)) return failWrite();
            bits += piece.bits;
            crc = crc16Combine(crc, piece.entry.crc, piece.length);
            size += piece.length;
            progress_.bytesDone += piece.length;
            tellProgress();
        }
        if (j > first) pool_->recycle(std::move(piece.data));
    }
    if (!join.finish(emit)) return failWrite();
    progress_.bytesDone -= size;  // counted again when the file is done
    e.originalSize = size;
    e.crc = crc;
    e.compressedSize = out_.offset() - dataAt;
    if (stored) {
        SourceFile in(opt_.cancel);
        std::string why;
        if (in.open(it.diskPath, why) != SourceFile::Open::Ok)
            return fail(kUnlhaFileUnreadable, "cannot pack " + it.diskPath + ": " + why);
        if (!copyStored(in, in, e, dataAt, out_.offset() - dataAt)) return false;
    }
    std::string header;
    if (!finishFile(it, at, e, &header)) return false;
    if (stored) return entryDone();  // decoded (its CRC checked) when read back
    ++entriesWritten_;
    return giveToReadBack(
        readBack_->written(static_cast<off_t>(out_.offset()), std::move(header), joined.value()));
}

// The file's header once more, now with its sizes and CRC (its length does not depend on
// them), and the file counted as written. `header` gets the header's bytes.
bool Packer::finishFile(const SourceItem& it, std::uint64_t at, const NewEntry& e,
                        std::string* header) {
    if (e.originalSize != it.size)
        return fail(kUnlhaFileUnreadable,
                    "cannot pack " + it.diskPath + ": it changed size while being packed");
    auto h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "cannot store the name of " + it.diskPath);
    const std::string_view bytes(reinterpret_cast<const char*>(h->data()), h->size());
    if (!out_.patch(at, bytes)) return failWrite();
    if (header) header->assign(bytes);
    ++report_.filesWritten;
    report_.bytesIn += e.originalSize;
    fileDone(e.originalSize);
    return true;
}

// Copies the file stored: its first `overwrite` bytes over what the encoder wrote from
// `dataAt`, the rest appended.
bool Packer::copyStored(SourceFile& in, ByteSource& src, NewEntry& e, std::uint64_t dataAt,
                        std::uint64_t overwrite) {
    std::vector<unsigned char> buf(1 << 16);
    std::uint16_t crc = 0;
    std::uint64_t total = 0;
    for (std::size_t n; (n = src.read(buf.data(), buf.size())) > 0; total += n) {
        crc = crc16(crc, buf.data(), n);
        const std::size_t over =
            total < overwrite
                ? static_cast<std::size_t>(std::min<std::uint64_t>(n, overwrite - total))
                : 0;
        const char* p = reinterpret_cast<const char*>(buf.data());
        if (over > 0 && !out_.patch(dataAt + total, std::string_view(p, over))) return failWrite();
        if (over < n && !out_.write(p + over, n - over)) return failWrite();
    }
    if (in.cancelled()) return fail(kUnlhaCancelled, "cancelled");
    if (in.error()) return fail(kUnlhaFileUnreadable, in.errorText());
    e.method = Method::Stored;
    e.compressedSize = e.originalSize = total;
    e.crc = crc;
    return true;
}

// A file whose compressed form would not be smaller (or an empty one): the header, the
// bytes as they are, then the header again with the size and CRC of what was read (the file
// may have changed since it was compressed, and must still have the size it was listed with).
bool Packer::writeStored(const SourceItem& it) {
    SourceFile in(opt_.cancel);
    std::string why;
    switch (in.open(it.diskPath, why)) {
        case SourceFile::Open::Ok:
            break;
        case SourceFile::Open::NotRegular:
            report_.skipped.push_back({it.diskPath, why});
            return true;
        case SourceFile::Open::Failed:
            return fail(kUnlhaFileUnreadable, why);
    }
    if (in.size() != it.size)
        return fail(kUnlhaFileUnreadable,
                    "cannot pack " + it.diskPath + ": it changed size while being packed");
    NewEntry e{it.entryName, false, Method::Stored, 0, 0, it.mtime, 0};
    auto h = encodeHeader(e);
    if (!h) return fail(kUnlhaNameNotStorable, "cannot store the name of " + it.diskPath);
    const std::uint64_t at = out_.offset();
    if (!out_.write(h->data(), h->size())) return failWrite();
    if (!copyStored(in, in, e, out_.offset(), 0)) return false;
    return finishFile(it, at, e) && entryDone();
}

void Packer::fileDone(std::uint64_t bytes) {
    ++progress_.filesDone;
    progress_.bytesDone += bytes;
    tellProgress();
}

bool Packer::entryDone(std::optional<std::uint64_t> checked) {
    ++entriesWritten_;
    return giveToReadBack(readBack_->written(static_cast<off_t>(out_.offset()), checked));
}

// When the read-back is due for more entries, they go into the file and it is told.
bool Packer::giveToReadBack(bool due) {
    if (!due) return true;
    if (!out_.flush()) return failWrite();
    readBack_->readable(static_cast<off_t>(out_.offset()));
    return true;
}

// Writes one step; `job` is the item's job when the item is a file.
bool Packer::writeStep(const Step& step, Job* job, std::optional<ArchiveReader>& old) {
    if (step.fromArchive) {
        EntryHeader h;
        if (!old || old->next(h) != ReadStatus::Entry)
            return fail(kUnlhaArchiveCorrupt,
                        "archive " + target_ + " changed while being updated");
        const std::size_t k = oldIndex_++;
        if (step.copy || (job && job->skip)) {
            ArchiveSink sink(out_);
            if (old->copyRaw(sink) != ReadStatus::Entry)
                return out_.status().ok() ? fail(kUnlhaArchiveCorrupt, old->lastError())
                                          : failWrite();
            ++report_.entriesKept;
            if (job && job->skip) report_.skipped.push_back({job->item->diskPath, job->error});
            return entryDone(old_[k].digest);
        }
        if (old->skip() != ReadStatus::Entry)
            return fail(kUnlhaArchiveCorrupt,
                        "archive " + target_ + " damaged: " + old->lastError());
    }
    const SourceItem& it = items_[step.item];
    if (it.isDirectory) return writeDirectory(it);
    if (job->code != 0) return fail(job->code, job->error);
    if (job->skip) {
        report_.skipped.push_back({it.diskPath, job->error});
        return true;
    }
    return writeJob(*job);
}

bool Packer::writeAll(const std::vector<Step>& plan) {
    std::vector<Job> jobs;
    std::vector<std::size_t> jobOfStep(plan.size(), SIZE_MAX);
    const std::uint64_t piece = std::max(opt_.pieceSize, kSmallestPiece);
    for (std::size_t s = 0; s < plan.size(); ++s) {
        if (plan[s].copy || items_[plan[s].item].isDirectory) continue;
        const SourceItem& it = items_[plan[s].item];
        jobOfStep[s] = jobs.size();
        // Pieces of one to two pieceSize each.
        const std::uint64_t pieces = piece > 0 && it.size >= 2 * piece ? it.size / piece : 1;
        for (std::uint64_t k = 0; k < pieces; ++k) {
            Job job{&it};
            job.offset = it.size / pieces * k;
            job.length = k + 1 < pieces ? it.size / pieces : it.size - job.offset;
            job.piece = static_cast<std::size_t>(k);
            job.pieces = static_cast<std::size_t>(pieces);
            jobs.push_back(std::move(job));
        }
        ++progress_.filesTotal;
        progress_.bytesTotal += it.size;
    }
    tellProgress();
    std::optional<FileSource> oldSrc;
    std::optional<ArchiveReader> old;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> oldFile(nullptr, &std::fclose);
    if (!old_.empty()) {
        oldFile.reset(std::fopen(target_.c_str(), "rb"));
        if (oldFile) old.emplace(oldSrc.emplace(oldFile.get()));
    }
    CompressPool pool(jobs, opt_);
    // The read-back checks on its own thread; a fault it finds stops the writer early.
    readBack_->start();
    auto readBackStep = [&]() -> int {
        return readBack_->failed()
                   ? (fail(kUnlhaVerifyFailed, "read-back failed: " + readBack_->lastError()), -1)
                   : 0;
    };
    jobs_ = &jobs;
    pool_ = &pool;
    idle_ = readBackStep;
    struct Forget {
        Packer& p;
        ~Forget() {
            p.jobs_ = nullptr;
            p.pool_ = nullptr;
            p.idle_ = nullptr;
        }
    } forget{*this};
    for (std::size_t s = 0; s < plan.size(); ++s) {
        if (cancelled()) return fail(kUnlhaCancelled, "cancelled");
        Job* job = jobOfStep[s] == SIZE_MAX ? nullptr : &jobs[jobOfStep[s]];
        if (job) {
            if (!pool.waitFor(jobOfStep[s], readBackStep)) return false;
            pool.taken(jobOfStep[s]);
        }
        if (!writeStep(plan[s], job, old)) return false;
        if (job) pool.recycle(std::move(job->data));
    }
    return finishArchive();
}

// The end marker, then the sync (on its own thread) while the rest is read back; both must
// succeed before the rename.
bool Packer::finishArchive() {
    if (!out_.write("\0", 1) || !out_.flush()) return failWrite();
    report_.bytesOut = out_.offset();
    readBack_->ended(static_cast<off_t>(out_.offset()));
    bool synced = false;
    std::thread sync([&] { synced = out_.sync(); });
    std::string error;
    const bool verified = readBack_->finish(entriesWritten_, error);
    sync.join();
    if (!synced) return failWrite();
    if (!verified) return fail(kUnlhaVerifyFailed, error);
    return true;
}

PackReport Packer::run() {
    out_.removeLeftovers(report_.skipped);
    std::vector<Step> plan;
    const bool existing = opt_.update && fs_.info(target_).kind != fsys::Kind::Missing;
    if (existing) {
        bool changed = false;
        if (!planUpdate(plan, changed)) return report_;
        if (!changed) {
            report_.entriesKept = static_cast<int>(plan.size());
            report_.message = "archive already up to date";
            return report_;
        }
    } else {
        for (std::size_t i = 0; i < items_.size(); ++i) plan.push_back({false, i, false});
    }
    if (!out_.create()) {
        failWrite();
        return report_;
    }
    readBack_.emplace(out_.tempPath());
    bool ok = writeAll(plan);
    readBack_.reset();
    if (ok && !cancelled() && !out_.commit()) ok = failWrite();
    if (ok && cancelled()) ok = fail(kUnlhaCancelled, "cancelled");
    if (!out_.committed()) {
        out_.abandon();
        report_.bytesOut = 0;
    }
    return report_;
}

}  // namespace

PackReport packArchive(const std::string& archivePath, const std::vector<SourceItem>& items,
                       const PackOptions& options) {
    return Packer(archivePath, items, options).run();
}

}  // namespace lha
