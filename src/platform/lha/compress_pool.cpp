#include "platform/lha/compress_pool.h"

#include <algorithm>
#include <cstring>

#include "platform/lha/lh_encoder.h"
#include "platform/lha/lh_method.h"
#include "platform/lha/read_back.h"
#include "platform/lha/source_file.h"
#include "platform/lha/unlha.h"

namespace lha {
namespace {

// Room for what data that does not shrink produces, so the buffer is never copied.
std::size_t outputRoom(std::uint64_t size) {
    return static_cast<std::size_t>(size + size / 64 + 4096);
}

std::string changedSize(const SourceItem& it) {
    return "cannot pack " + it.diskPath + ": it changed size while being packed";
}

// Opens the job's file and checks that it still has the size it was listed with. Otherwise
// the job says why (passed over, or failed) and false comes back.
bool openChecked(Job& job, SourceFile& src) {
    const SourceItem& it = *job.item;
    std::string why;
    switch (src.open(it.diskPath, why)) {
        case SourceFile::Open::Ok:
            break;
        case SourceFile::Open::NotRegular:
            job.skip = true;
            job.error = std::move(why);
            return false;
        case SourceFile::Open::Failed:
            job.code = kUnlhaFileUnreadable;
            job.error = std::move(why);
            return false;
    }
    if (src.size() == it.size) return true;
    job.code = kUnlhaFileUnreadable;
    job.error = changedSize(it);
    return false;
}

// The bytes before a piece, then the piece.
class Prefixed final : public ByteSource {
  public:
    Prefixed(const ByteBuffer& prefix, ByteSource& rest) : prefix_(prefix), rest_(rest) {}
    std::size_t read(void* buffer, std::size_t size) override {
        if (at_ < prefix_.size()) {
            const std::size_t n = std::min(size, prefix_.size() - at_);
            std::memcpy(buffer, prefix_.data() + at_, n);
            at_ += n;
            return n;
        }
        return rest_.read(buffer, size);
    }
    bool error() const override { return rest_.error(); }

  private:
    const ByteBuffer& prefix_;
    ByteSource& rest_;
    std::size_t at_ = 0;
};

// One piece of a large file, with the bytes before it that matches may reach; decoded again
// to check it, from those same bytes.
void compressPiece(Job& job, const PackOptions& opt) {
    const SourceItem& it = *job.item;
    SourceFile src(opt.cancel);
    if (!openChecked(job, src)) return;
    auto failed = [&](int code, std::string error) {
        job.code = code;
        job.error = std::move(error);
    };
    const std::uint64_t window = std::uint64_t(1) << paramsFor(opt.method).dictBits;
    const std::size_t primed = static_cast<std::size_t>(std::min(job.offset, window));
    ByteBuffer history(primed);
    if (!src.seek(job.offset - primed)) return failed(kUnlhaFileUnreadable, src.errorText());
    // A read that stops early: cancelled, failed, or the file shrank.
    auto readStopped = [&] {
        if (src.cancelled()) return failed(kUnlhaCancelled, "cancelled");
        failed(kUnlhaFileUnreadable, src.error() ? src.errorText() : changedSize(it));
    };
    for (std::size_t got = 0, n; got < primed; got += n)
        if ((n = src.read(history.data() + got, primed - got)) == 0) return readStopped();
    LimitedSource rest(src, job.length);
    Prefixed in(history, rest);
    VectorSink sink;
    sink.bytes().swap(job.data);
    sink.bytes().clear();
    sink.bytes().reserve(outputRoom(job.length));
    PieceResult r = encodeLhPiece(opt.method, in, primed, sink);
    job.data = std::move(sink.bytes());
    if (src.cancelled() || r.outcome != PieceResult::Outcome::Done || r.inputSize != job.length)
        return readStopped();
    if (!pieceDecodesTo(opt.method, job.data, job.length, r.crc, history.data(), primed))
        return failed(kUnlhaVerifyFailed, "compressed form does not decode: " + it.diskPath);
    job.bits = r.bits;
    job.entry.crc = r.crc;
}

}  // namespace

void compressJob(Job& job, const PackOptions& opt) {
    if (job.pieces > 1) return compressPiece(job, opt);
    const SourceItem& it = *job.item;
    SourceFile src(opt.cancel);
    if (!openChecked(job, src)) return;
    if (it.size == 0) {
        job.store = true;
        return;
    }
    VectorSink sink;
    sink.bytes().swap(job.data);
    sink.bytes().clear();
    sink.bytes().reserve(outputRoom(it.size));
    EncodeResult r = encodeLh(opt.method, src, sink, it.size);
    if (src.cancelled()) {
        job.code = kUnlhaCancelled;
        job.error = "cancelled";
        return;
    }
    if (r.outcome == EncodeResult::Outcome::ReadError) {
        job.code = kUnlhaFileUnreadable;
        job.error = src.errorText();
        return;
    }
    if (r.outcome != EncodeResult::Outcome::Done || r.outputSize >= r.inputSize) {
        job.store = true;  // the writer copies it stored and checks its size again
        return;
    }
    if (r.inputSize != it.size) {
        job.code = kUnlhaFileUnreadable;
        job.error = changedSize(it);
        return;
    }
    // Checked here, on the compressing thread: the writer's read-back then only confirms
    // that the file holds these very bytes.
    if (!decodesTo(opt.method, sink.bytes(), r.inputSize, r.crc)) {
        job.code = kUnlhaVerifyFailed;
        job.error = "compressed form does not decode: " + it.diskPath;
        return;
    }
    job.entry = {it.entryName, false, opt.method, r.outputSize, r.inputSize, it.mtime, r.crc};
    job.data = std::move(sink.bytes());
}

CompressPool::CompressPool(std::vector<Job>& jobs, const PackOptions& options)
    : jobs_(jobs), opt_(options) {
    const std::size_t count =
        std::min<std::size_t>(std::max(1, opt_.threads), std::max<std::size_t>(1, jobs.size()));
    for (std::size_t t = 0; t < count && !jobs.empty(); ++t)
        threads_.emplace_back([this] { work(); });
}

CompressPool::~CompressPool() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
        cv_.notify_all();
    }
    for (auto& t : threads_) t.join();
}

std::uint64_t CompressPool::cost(const Job& j) const {
    return j.length;
}

void CompressPool::work() {
    // Small files are claimed a few at a time and the writer is told once per claim: waking
    // it costs a switch on both sides, more than compressing a small file does.
    constexpr std::uint64_t kClaimBytes = 256u << 10;
    for (;;) {
        std::size_t first, last;
        {
            std::unique_lock lock(m_);
            // The job the writer needs next may always start; others only while the outputs
            // held ahead of the writer stay within the memory budget.
            cv_.wait(lock, [&] {
                return stop_ || next_ >= jobs_.size() || next_ == taken_ ||
                       ahead_ + cost(jobs_[next_]) <= opt_.aheadBudget;
            });
            if (stop_ || next_ >= jobs_.size()) return;
            first = next_;
            std::uint64_t claimed = 0;
            do {
                Job& job = jobs_[next_++];
                claimed += job.length;
                ahead_ += cost(job);
                takeSpare(job);
            } while (next_ < jobs_.size() && claimed + jobs_[next_].length <= kClaimBytes &&
                     ahead_ + cost(jobs_[next_]) <= opt_.aheadBudget);
            last = next_;
        }
        for (std::size_t i = first; i < last; ++i) {
            compressJob(jobs_[i], opt_);
            std::lock_guard lock(m_);
            jobs_[i].done = true;
            if (i + 1 == last) cv_.notify_all();
        }
    }
}

bool CompressPool::waitFor(std::size_t i, const std::function<int()>& idle) {
    std::unique_lock lock(m_);
    while (!jobs_[i].done) {
        lock.unlock();
        const int did = idle();
        lock.lock();
        if (did < 0) return false;
        if (did == 0 && !jobs_[i].done) cv_.wait(lock);
    }
    return true;
}

// The smallest spare that holds the job's output: a buffer grown later would be fresh
// memory again, and a large spare is kept for a large file.
void CompressPool::takeSpare(Job& job) {
    const std::size_t need = outputRoom(job.pieces > 1 ? job.length : job.item->size);
    auto best = spares_.end();
    for (auto s = spares_.begin(); s != spares_.end(); ++s)
        if (s->capacity() >= need && (best == spares_.end() || s->capacity() < best->capacity()))
            best = s;
    if (best == spares_.end()) return;
    spareBytes_ -= best->capacity();
    job.data.swap(*best);
    spares_.erase(best);
}

void CompressPool::recycle(ByteBuffer&& buffer) {
    // A few spares are enough for two threads; what they hold stays under a bound. When
    // there are enough, the smallest goes.
    constexpr std::size_t kSpares = 4, kSpareBytes = 16u << 20;
    std::lock_guard lock(m_);
    spareBytes_ += buffer.capacity();
    spares_.push_back(std::move(buffer));
    buffer = {};
    while (spares_.size() > kSpares || spareBytes_ > kSpareBytes) {
        auto smallest = std::min_element(spares_.begin(), spares_.end(), [](auto& a, auto& b) {
            return a.capacity() < b.capacity();
        });
        spareBytes_ -= smallest->capacity();
        spares_.erase(smallest);
    }
}

void CompressPool::taken(std::size_t i) {
    std::lock_guard lock(m_);
    for (std::size_t k = taken_; k <= i && k < next_; ++k) ahead_ -= cost(jobs_[k]);
    taken_ = std::max(taken_, i + 1);
    next_ = std::max(next_, taken_);
    cv_.notify_all();
}

}  // namespace lha
