#include "platform/lha/byte_io.h"

#include <algorithm>
#include <cstring>

namespace lha {

std::size_t MemorySource::read(void* buffer, std::size_t size) {
    std::size_t n = std::min(size, size_ - pos_);
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
}

std::size_t LimitedSource::read(void* buffer, std::size_t size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (want == 0) return 0;
    std::size_t n = inner_.read(buffer, want);
    left_ -= n;
    return n;
}

std::size_t FileSource::read(void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, file_);
}

bool VectorSink::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return true;
}

bool FileSink::write(const void* data, std::size_t size) {
    if (failed_) return false;
    if (size && std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        return false;
    }
    written_ += size;
    return true;
}

}  // namespace lha
