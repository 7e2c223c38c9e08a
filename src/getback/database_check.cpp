/*
 * Checks archived SQLite databases. Stored data is hashed into a Fingerprint with OpenSSL's
 * SHA-256, and decoded bytes are gathered into a buffer. The caller takes a buffer from buffer(),
 * fills it through a BufferSink and passes it to inMemory. That call waits while the memory budget
 * is spent, then queues a job. Worker threads run integrityOfBytes, fulfil the job's promise and
 * give the buffer back as a spare through keep. file() checks a copy on the caller's thread, and
 * both paths reuse the earlier result for a fingerprint already seen.
 */
#include "getback/database_check.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace getback {

// A context that cannot be created or initialised is reported as bad_alloc.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    auto* c = static_cast<EVP_MD_CTX*>(context_);
    if (!c || EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

// A zero-length piece is skipped without calling OpenSSL.
void Sha256::update(const void* data, std::size_t size) {
    if (size && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) != 1)
        throw std::bad_alloc();
}

std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out.data(), &n) != 1 ||
        n != out.size())
        throw std::bad_alloc();
    return out;
}

// header_ counts the header bytes still to skip. With a 20-byte header, a first piece of 50 bytes
// hashes its last 30, and later pieces are hashed whole.
bool StoredDataHash::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t header = std::min(header_, size);
    header_ -= header;
    hash_.update(p + header, size - header);
    stored_ += size - header;
    return true;
}

Fingerprint StoredDataHash::fingerprint(const std::string& method, std::uint64_t size) {
    return {method, size, stored_, hash_.finish()};
}

// Grows the vector and copies once; an empty piece changes nothing.
bool BufferSink::write(const void* data, std::size_t size) {
    const std::size_t at = bytes.size();
    bytes.resize(at + size);
    if (size) std::memcpy(bytes.data() + at, data, size);
    return true;
}

namespace {

std::string integrityOf(sqlite3* db) {
    std::string result;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        result = sqlite3_errmsg(db);
    } else if (sqlite3_step(st) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        for (const char* p = text ? text : ""; *p; ++p)
            result += *p == '\n' ? std::string("; ") : std::string(1, *p);
        if (result.size() > 160) result = result.substr(0, 160) + " ...";
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return result;
}

}  // namespace

// Opened read-only, so checking never alters the copy; if the handle could not even be allocated
// the text is "cannot open".
std::string integrityOfFile(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string result =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            ? integrityOf(db)
            : std::string(db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return result;
}

// The connection reads the caller's buffer directly without taking ownership, so the buffer must
// stay alive until the connection is closed below.
std::string integrityOfBytes(lha::ByteBuffer& bytes) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        result = db ? sqlite3_errmsg(db) : "cannot open";
    } else if (sqlite3_deserialize(db, "main", bytes.data(),
                                   static_cast<sqlite3_int64>(bytes.size()),
                                   static_cast<sqlite3_int64>(bytes.size()),
                                   SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        result = sqlite3_errmsg(db);
    } else {
        result = integrityOf(db);
    }
    sqlite3_close(db);
    return result;
}

// A count of 0 uses the hardware's reported concurrency, and at least one thread. If a thread
// cannot start, those already running are joined before the error is rethrown.
DatabaseChecks::DatabaseChecks(unsigned workers, std::uint64_t budget, bool reuse)
    : workers_(workers ? workers : std::max(1u, std::thread::hardware_concurrency())),
      budget_(budget),
      reuse_(reuse) {
    try {
        for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

DatabaseChecks::~DatabaseChecks() {
    stop();
}

// The flag is set under the lock so a waiting worker cannot miss it; workers leave only once the
// queue is empty, so queued checks still finish.
void DatabaseChecks::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

// Checks run outside the lock; an exception becomes a "cannot check:" result rather than a broken
// promise. The promise is fulfilled before the memory is released, then room_ wakes a caller
// waiting in inMemory.
void DatabaseChecks::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string result;
        try {
            result = integrityOfBytes(*job.bytes);
        } catch (const std::exception& e) {
            result = std::string("cannot check: ") + e.what();
        }
        // Read before the buffer is moved away, so it matches the capacity added to busy_ when the
        // job was queued.
        const std::uint64_t held = job.bytes->capacity();
        job.result.set_value(std::move(result));
        {
            std::lock_guard lock(mutex_);
            busy_ -= held;
            keep(std::move(*job.bytes));
            job.bytes.reset();
        }
        room_.notify_all();
    }
}

// Returns a pointer into the map; map entries stay where they are when others are added.
std::shared_future<std::string>* DatabaseChecks::reused(const Fingerprint& f) {
    const auto it = seen_.find(f);
    return it == seen_.end() ? nullptr : &it->second;
}

// At most one spare more than there are workers; clear keeps the capacity for the next database. A
// buffer that is not kept is freed when its owner goes.
void DatabaseChecks::keep(lha::ByteBuffer&& b) {
    // A few buffers are kept for the next databases, within the budget.
    const std::uint64_t size = b.capacity();
    if (spare_.size() < workers_ + 1 && busy_ + spareBytes_ + size <= budget_) {
        b.clear();
        spareBytes_ += size;
        spare_.push_back(std::move(b));
    }
}

// With spares of 8 MB and 32 MB and a request of 10 MB, the 32 MB one is taken. If no spare is
// large enough, the last spare is released and a fresh buffer is reserved.
lha::ByteBuffer DatabaseChecks::buffer(std::uint64_t size) {
    lha::ByteBuffer b;
    {
        std::lock_guard lock(mutex_);
        // The smallest that is large enough; or, when none is, the largest gives its memory
        // back so that the budget holds what is really in use.
        auto best = spare_.end();
        for (auto it = spare_.begin(); it != spare_.end(); ++it)
            if (it->capacity() >= size &&
                (best == spare_.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != spare_.end()) {
            spareBytes_ -= best->capacity();
            b = std::move(*best);
            spare_.erase(best);
        } else if (!spare_.empty()) {
            spareBytes_ -= spare_.back().capacity();
            spare_.pop_back();
        }
    }
    // Reserved outside the lock, so the workers are not held up while memory is allocated.
    if (b.capacity() < size) b.reserve(static_cast<std::size_t>(size));
    return b;
}

// A reused result may still be pending; its buffer goes to the spares instead of being checked.
// Admission example with a budget of 100: busy 80, spares 30 and size 40 drops every spare and
// still waits. Busy 0 and size 150 goes in at once, because nothing else is in use.
std::shared_future<std::string> DatabaseChecks::inMemory(lha::ByteBuffer bytes,
                                                         const Fingerprint& f) {
    ++databases_;
    if (reuse_)
        if (auto* earlier = reused(f)) {
            std::lock_guard lock(mutex_);
            keep(std::move(bytes));
            return *earlier;
        }
    ++checked_;
    Job job;
    job.bytes = std::make_shared<lha::ByteBuffer>(std::move(bytes));
    std::shared_future<std::string> result = job.result.get_future().share();
    const std::uint64_t size = job.bytes->capacity();
    {
        std::unique_lock lock(mutex_);
        // Spares are given up first (a finished check may add one while this waits).
        room_.wait(lock, [&] {
            while (!spare_.empty() && busy_ + spareBytes_ + size > budget_) {
                spareBytes_ -= spare_.back().capacity();
                spare_.pop_back();
            }
            return busy_ == 0 || busy_ + spareBytes_ + size <= budget_;
        });
        busy_ += size;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    // Recorded only on the caller's thread, so seen_ needs no lock.
    if (reuse_) seen_.emplace(f, result);
    return result;
}

// A reused result from an in-memory check may block here until that check finishes. A fresh result
// is stored as an already fulfilled future so later identical databases can share it.
std::string DatabaseChecks::file(const std::filesystem::path& path, const Fingerprint& f) {
    ++databases_;
    if (reuse_)
        if (auto* earlier = reused(f)) return earlier->get();
    ++checked_;
    std::string result = integrityOfFile(path);
    if (reuse_) {
        std::promise<std::string> done;
        done.set_value(result);
        seen_.emplace(f, done.get_future().share());
    }
    return result;
}

}  // namespace getback
