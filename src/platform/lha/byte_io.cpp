/*
 * Implements the large-block allocator behind DefaultInitAllocator, plus the out-of-line reads,
 * skips and writes of the byte sources and sinks. allocateLarge maps one huge page more than it
 * needs and trims both ends, so the block starts on a 2 MiB boundary; releaseLarge unmaps the same
 * page-rounded size. The generic skip reads into a stack buffer, while FileSource seeks instead
 * when its stream is a regular file. FileSink remembers its first failed write and refuses every
 * later one.
 */
#include "platform/lha/byte_io.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace lha {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t pages(std::size_t bytes) {
    // Rounds up to a multiple of 4096: 5000 gives 8192, and 4096 stays 4096.
    return (bytes + kPage - 1) & ~(kPage - 1);
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
    // One huge page more than needed, to cut an aligned start out of it.
    const std::size_t size = pages(bytes);
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Example: a start of 0x7f0000123000 rounds up to 0x7f0000200000, and the 0xDD000 bytes before
    // it are unmapped on the next line.
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    // Whatever was over-mapped and not cut from the front is cut here, so exactly `size` bytes
    // remain mapped and releaseLarge can unmap them with the same rounding.
    if (const std::uintptr_t tail = start + size + kHugePage - (aligned + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    // Only advice: without huge pages the block works as well, just slower to touch.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void releaseLarge(void* p, std::size_t bytes) noexcept {
    ::munmap(p, pages(bytes));
}

std::size_t MemorySource::read(void* buffer, std::size_t size) {
    // pos_ never passes size_, so the subtraction cannot wrap; at the end n is 0.
    std::size_t n = std::min(size, size_ - pos_);
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
}

std::size_t LimitedSource::read(void* buffer, std::size_t size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (want == 0) return 0;
    // A short inner read lowers left_ only by the bytes that arrived.
    std::size_t n = inner_.read(buffer, want);
    left_ -= n;
    return n;
}

std::uint64_t ByteSource::skip(std::uint64_t size) {
    unsigned char buf[16384];
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t n =
            read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - done)));
        // A zero read ends the skip early, so the result is below `size` at end of data or on an
        // error.
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::size_t FileSource::read(void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, file_);
}

std::uint64_t FileSource::skip(std::uint64_t size) {
    struct stat st;
    const off_t at = ::ftello(file_);
    // Pipes, terminals and streams whose position is unknown cannot seek, so they read through.
    if (at < 0 || ::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
        return ByteSource::skip(size);
    // A position at or past the end leaves nothing to skip, so the seek never moves beyond the
    // file's end.
    const std::uint64_t left = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
    const std::uint64_t n = std::min(size, left);
    if (::fseeko(file_, static_cast<off_t>(at + static_cast<off_t>(n)), SEEK_SET) != 0)
        return ByteSource::skip(size);
    return n;
}

bool VectorSink::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return true;
}

bool FileSink::write(const void* data, std::size_t size) {
    // Once a write has failed, every later write fails too, as ByteSink requires.
    if (failed_) return false;
    if (size && std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        return false;
    }
    written_ += size;
    return true;
}

}  // namespace lha
