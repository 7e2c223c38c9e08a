#pragma once
// The compressing threads of a pack. Each file of the plan is a Job, or, when it is large,
// several: one per piece (PackOptions::pieceSize), so that one large file keeps every thread
// busy and its compressed bytes reach the writer piece by piece. Threads take jobs in plan
// order and compress a whole file (decoding it again to check it) or a piece (decoded again
// from the window before it) into memory, within a budget of input bytes held ahead of the
// writer. Threads only read and compress; every write happens on the writer's thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lha/header.h"
#include "platform/lha/list_file.h"
#include "platform/lha/packer.h"

namespace lha {

struct Job {
    const SourceItem* item = nullptr;
    std::uint64_t offset = 0, length = 0;  // the bytes of the file this job compresses
    std::size_t piece = 0, pieces = 1;     // which piece, of how many (1: the whole file)
    std::uint64_t bits = 0;                // a piece: compressed bits in `data`
    bool done = false;
    int code = 0;  // a failure (kUnlha*), with `error`
    std::string error;
    bool skip = false;   // no longer a regular file: passed over, `error` says why
    bool store = false;  // compression does not pay: the writer copies the file stored
    NewEntry entry;      // a piece: only its CRC
    ByteBuffer data;     // the checked compressed bytes (a piece: its bits)
};

class CompressPool {
  public:
    CompressPool(std::vector<Job>& jobs, const PackOptions& options);
    ~CompressPool();  // stops and joins the threads
    CompressPool(const CompressPool&) = delete;
    CompressPool& operator=(const CompressPool&) = delete;

    // Waits until job `i` is done. While waiting it calls `idle` (outside the lock), which
    // returns 1 when it did some work, 0 when it has none (then the wait sleeps), -1 on a
    // failure (then waitFor returns false).
    [[nodiscard]] bool waitFor(std::size_t i, const std::function<int()>& idle);
    // The writer has taken job `i` and is done with every job before it (jobs it passed over
    // are not started any more): their bytes leave the budget.
    void taken(std::size_t i);
    // A job's buffer the writer is done with, kept for a later job: fresh memory for every
    // file would cost a page fault per 4 KiB written.
    void recycle(ByteBuffer&& buffer);

  private:
    void work();
    std::uint64_t cost(const Job& j) const;
    void takeSpare(Job& job);  // under the lock

    std::vector<Job>& jobs_;
    const PackOptions& opt_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t next_ = 0, taken_ = 0;
    std::uint64_t ahead_ = 0;  // input bytes of jobs started and not yet taken
    bool stop_ = false;
    std::vector<std::thread> threads_;
    std::vector<ByteBuffer> spares_;
    std::size_t spareBytes_ = 0;  // capacity of the spares
};

// Compresses one job's file or piece in memory (what a thread does; also usable alone). The
// job's `data` may bring a buffer to reuse.
void compressJob(Job& job, const PackOptions& options);

}  // namespace lha
