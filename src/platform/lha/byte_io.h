#pragma once
// Byte sources and sinks: the codec, the archive reader and the writer work on these rather
// than on file names, so tests and fuzzers can feed memory and the packer can feed files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lha {

// Memory of at least kLargeBlock bytes, mapped on its own and starting on a 2 MiB boundary
// with transparent huge pages asked for: on a virtual machine every first write to a 4 KiB
// page traps, which cost about 6 ms per MiB of a fresh compressed entry under load, a
// 2 MiB page 0.2-0.5 ms. The mapping ends at the block's end, so no more memory is touched
// than the block needs (the tail past the last 2 MiB boundary stays in small pages).
// Throws std::bad_alloc when the system has no room.
inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* p, std::size_t bytes) noexcept;

// Leaves elements that a vector adds by growing uninitialised: an encoder writes every byte
// it adds, and zeroing them first would cost one more pass over its output. Blocks of
// kLargeBlock bytes and more come from allocateLarge().
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n >= kLargeBlock / sizeof(T)) return static_cast<T*>(allocateLarge(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n >= kLargeBlock / sizeof(T))
            releaseLarge(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes in memory: compressed entries, output buffers.
using ByteBuffer = std::vector<unsigned char, DefaultInitAllocator<unsigned char>>;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; returns how many were read. Fewer than asked means end of data
    // or an error; error() tells them apart.
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    virtual bool error() const { return false; }
    // Passes over up to `size` bytes; returns how many there were. A source that can seek
    // does so without reading them (listing a large archive reads its headers only).
    virtual std::uint64_t skip(std::uint64_t size);
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Appends all bytes; false when they could not be written (the sink keeps failing then).
    [[nodiscard]] virtual bool write(const void* data, std::size_t size) = 0;
    // A sink that is a vector in memory may hand it out, for a writer to append to directly;
    // bytes appended there count as written.
    virtual ByteBuffer* vector() { return nullptr; }
};

// Reads from a block of memory that the caller keeps alive.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    std::size_t read(void* buffer, std::size_t size) override;
    std::size_t position() const { return pos_; }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads at most `limit` bytes of another source (one entry's compressed data).
class LimitedSource final : public ByteSource {
  public:
    LimitedSource(ByteSource& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
    std::size_t read(void* buffer, std::size_t size) override;
    bool error() const override { return inner_.error(); }
    std::uint64_t left() const { return left_; }

  private:
    ByteSource& inner_;
    std::uint64_t left_;
};

// Reads a stdio stream the caller owns.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    std::size_t read(void* buffer, std::size_t size) override;
    bool error() const override { return std::ferror(file_) != 0; }
    // Seeks within a regular file, never past its end.
    std::uint64_t skip(std::uint64_t size) override;

  private:
    std::FILE* file_;
};

class VectorSink final : public ByteSink {
  public:
    bool write(const void* data, std::size_t size) override;
    ByteBuffer* vector() override { return &bytes_; }
    ByteBuffer& bytes() { return bytes_; }

  private:
    ByteBuffer bytes_;
};

// Writes to a stdio stream the caller owns; counts the bytes written.
class FileSink final : public ByteSink {
  public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool write(const void* data, std::size_t size) override;
    std::uint64_t written() const { return written_; }
    bool failed() const { return failed_; }

  private:
    std::FILE* file_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

// Counts and discards (testing an archive needs the CRC, not the bytes).
class NullSink final : public ByteSink {
  public:
    bool write(const void*, std::size_t) override { return true; }
};

}  // namespace lha
