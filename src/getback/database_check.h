#pragma once
// SQLite's integrity check of the databases inside the BKDB archives, for --check.
//
// Databases held in memory are checked on worker threads while the caller decodes the next
// archives; larger ones are checked from a file, on the caller's thread. A database whose
// bytes are those of one already checked (same Fingerprint) is not checked again: it gets
// that check's result, whatever it was. Successive generations of a year often hold
// the same database (a classification nobody changed), and checking it costs many times
// its decoding.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/lha/byte_io.h"

namespace getback {

// SHA-256 of a run of bytes, fed in pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    std::array<unsigned char, 32> finish();

  private:
    void* context_;
};

// What identifies an archived database's bytes: the method, the sizes and the SHA-256 of
// its stored (compressed) data. Decoding depends on exactly these, so two entries alike in
// them decode to the same bytes; and the stored data is a fifth of the decoded size to hash.
struct Fingerprint {
    std::string method;
    std::uint64_t size = 0, stored = 0;
    std::array<unsigned char, 32> sha256{};
    auto operator<=>(const Fingerprint&) const = default;
};

// Receives an entry's header and stored data as ArchiveReader::extract hands them to its
// `raw` sink, and hashes the data only (the header carries the file's name and time).
class StoredDataHash final : public lha::ByteSink {
  public:
    explicit StoredDataHash(std::size_t headerSize) : header_(headerSize) {}
    bool write(const void* data, std::size_t size) override;
    Fingerprint fingerprint(const std::string& method, std::uint64_t size);

  private:
    std::size_t header_;
    std::uint64_t stored_ = 0;
    Sha256 hash_;
};

// Appends to a buffer with one memcpy a piece (a range insert into a vector with a custom
// allocator goes byte by byte).
class BufferSink final : public lha::ByteSink {
  public:
    bool write(const void* data, std::size_t size) override;
    lha::ByteBuffer bytes;
};

// "ok", or what SQLite's integrity check found (its first findings on one line), or why
// the database could not be opened. Read-only: the bytes or the file are never written.
[[nodiscard]] std::string integrityOfBytes(lha::ByteBuffer& bytes);
[[nodiscard]] std::string integrityOfFile(const std::filesystem::path& file);

class DatabaseChecks {
  public:
    // `workers` threads (0: one per processor); databases waiting or under check in memory
    // hold at most `budget` bytes (one more is always taken when none is). `reuse` false
    // checks every database, identical or not.
    DatabaseChecks(unsigned workers, std::uint64_t budget, bool reuse);
    ~DatabaseChecks();  // finishes the checks under way
    DatabaseChecks(const DatabaseChecks&) = delete;
    DatabaseChecks& operator=(const DatabaseChecks&) = delete;

    // An empty buffer to decode a database of `size` bytes into: one a finished check gave
    // back when there is one large enough (its pages are already mapped: writing fresh
    // memory costs the kernel a page fault and a cleared page every 4 KB).
    lha::ByteBuffer buffer(std::uint64_t size);
    // Checks a database held in memory on a worker; waits first while the budget is spent.
    std::shared_future<std::string> inMemory(lha::ByteBuffer bytes, const Fingerprint& f);
    // Checks a database file on this thread.
    std::string file(const std::filesystem::path& path, const Fingerprint& f);

    int databases() const { return databases_; }
    int checked() const { return checked_; }  // the others had the result of an identical one

  private:
    struct Job {
        std::shared_ptr<lha::ByteBuffer> bytes;
        std::promise<std::string> result;
    };
    void work();
    void stop();                     // finishes the queued checks and joins the workers
    void keep(lha::ByteBuffer&& b);  // with the lock held
    std::shared_future<std::string>* reused(const Fingerprint& f);

    const unsigned workers_;
    const std::uint64_t budget_;
    const bool reuse_;
    std::map<Fingerprint, std::shared_future<std::string>> seen_;  // the caller's thread only
    int databases_ = 0, checked_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<Job> queue_;
    std::vector<lha::ByteBuffer> spare_;  // given back by finished checks, emptied
    // Memory (buffers' capacity) of the databases queued or under check, and of the spares:
    // together within the budget, spares given up first.
    std::uint64_t busy_ = 0, spareBytes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace getback
