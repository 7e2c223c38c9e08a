/*
 * Checks the new archive while it is still being written. A writer thread records, for each entry
 * it writes, what to expect (nothing, a digest of header and data, or an exact header plus a
 * digest of the data) and says how far the file may be read. A reader thread follows behind,
 * stopping at that limit, and checks each complete entry. finish() then checks the remaining
 * entries and the end marker, and compares the entry count. Digest hashes a byte stream into four
 * lanes so that its value does not depend on how the stream is cut into writes.
 */
#include "platform/lha/read_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/lha/crc16.h"
#include "platform/lha/lh_decoder.h"

namespace lha {

bool Digest::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    // Completes a partly filled word first, so the word boundaries are the same however the input
    // was split across calls.
    while (size > 0 && fill_ > 0) {
        addByte(*p++);
        --size;
    }
    auto word = [](const unsigned char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    // Single words are mixed until the next word belongs to lane 0; the block loop below assumes
    // words p, p+8, p+16 and p+24 go to lanes 0 to 3. Example: with words_ at 6, two words go to
    // lanes 2 and 3, and the blocks start at lane 0.
    for (; size >= 8 && words_ % 4 != 0; p += 8, size -= 8) mix(word(p));
    if (size >= 32) {
        std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
        const std::size_t blocks = size / 32;
        for (std::size_t i = 0; i < blocks; ++i, p += 32) {
            a = step(a, word(p));
            b = step(b, word(p + 8));
            c = step(c, word(p + 16));
            d = step(d, word(p + 24));
        }
        lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
        words_ += 4 * blocks;
        size -= 32 * blocks;
    }
    for (; size >= 8; p += 8, size -= 8) mix(word(p));
    while (size-- > 0) addByte(*p++);
    return true;
}

std::uint64_t Digest::value() const {
    Digest d = *this;
    // The leftover bytes are mixed in with their count in the top byte, so that trailing zero
    // bytes still change the value. The copy keeps value() const and lets writing continue
    // afterwards.
    d.mix(d.pending_ ^ (std::uint64_t{d.fill_} << 56));
    std::uint64_t h = d.lanes_[0];
    for (int i = 1; i < 4; ++i) h = step(h, d.lanes_[i]);
    return step(h, d.total_);
}

void Digest::addByte(unsigned char c) {
    pending_ |= std::uint64_t{c} << (8 * fill_);
    if (++fill_ == 8) {
        mix(pending_);
        pending_ = 0;
        fill_ = 0;
    }
}

void Digest::mix(std::uint64_t w) {
    std::uint64_t& lane = lanes_[words_++ % 4];
    lane = step(lane, w);
}

bool decodesTo(Method method, const ByteBuffer& packed, std::uint64_t size, std::uint16_t crc) {
    return pieceDecodesTo(method, packed, size, crc, nullptr, 0);
}

// Passes only when decoding completes without error, yields exactly `size` bytes, and the CRC-16
// of those bytes equals `crc`. `history` primes the decoder with the bytes that come before a
// piece.
bool pieceDecodesTo(Method method, const ByteBuffer& packed, std::uint64_t size, std::uint16_t crc,
                    const unsigned char* history, std::size_t historySize) {
    MemorySource src(packed.data(), packed.size());
    LhDecoder dec(method, src, size, history, historySize);
    std::uint16_t got = 0;
    std::uint64_t count = 0;
    const unsigned char* p;
    for (std::size_t n; (n = dec.next(p, SIZE_MAX)) > 0; count += n) got = crc16(got, p, n);
    return !dec.failed() && count == size && got == crc;
}

std::size_t ReadBack::PreadSource::read(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (at_ < filled_) {
            const std::size_t n = std::min(size - done, filled_ - at_);
            std::memcpy(out + done, buf_.data() + at_, n);
            at_ += n;
            done += n;
            offset_ += static_cast<off_t>(n);
            continue;
        }
        const std::size_t want = size - done;
        const off_t room = limit_ - offset_;
        if (fd_ < 0) {
            error_ = true;
            break;
        }
        // Requests of at least the buffer's size, or ones larger than what remains before the
        // limit, skip the buffer and use one pread whose result is returned, even if short.
        // Otherwise the buffer is refilled with at most the bytes up to the limit.
        if (want >= buf_.size() || room < static_cast<off_t>(want)) {
            const ssize_t n = ::pread(fd_, out + done, want, offset_);
            if (n < 0) error_ = true;
            if (n > 0) {
                offset_ += n;
                done += static_cast<std::size_t>(n);
            }
            break;
        }
        const ssize_t n =
            ::pread(fd_, buf_.data(), std::min<std::size_t>(buf_.size(), room), offset_);
        // A return of 0 (end of file) is a short read without an error.
        if (n <= 0) {
            if (n < 0) error_ = true;
            break;
        }
        at_ = 0;
        filled_ = static_cast<std::size_t>(n);
    }
    return done;
}

ReadBack::ReadBack(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), src_(fd_) {}

ReadBack::~ReadBack() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
}

void ReadBack::start() {
    // With no descriptor no thread starts, and finish() reports the failure.
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

// Checks each entry once it is complete; the end marker and whatever is left when the
// writer ends are finish()'s.
void ReadBack::run() {
    for (;;) {
        {
            std::unique_lock lock(m_);
            // The limit is set under the lock, because the writer moves readable_. The entry is
            // then checked outside the lock, so the writer is never held up by decoding.
            cv_.wait(lock, [&] { return stop_ || ended_ || src_.offset() < readable_; });
            if (stop_ || ended_) return;
            src_.setLimit(readable_);
        }
        if (!step()) {
            failed_ = true;
            return;
        }
    }
}

bool ReadBack::written(off_t end, std::optional<std::uint64_t> checked) {
    return add(end, {checked, false, {}});
}

bool ReadBack::written(off_t end, std::string header, std::uint64_t dataDigest) {
    return add(end, {dataDigest, true, std::move(header)});
}

bool ReadBack::add(off_t end, Expected e) {
    constexpr off_t kBatchBytes = 1 << 20;
    constexpr std::size_t kBatchEntries = 64;
    std::lock_guard lock(m_);
    expected_.push_back(std::move(e));
    // A wake is due once 1 MiB has been written or 64 entries added since the last one. Example:
    // wokenAt_ 0 and end 1048576 gives true; the caller then flushes the file and calls
    // readable().
    if (end - wokenAt_ < kBatchBytes && expected_.size() - wokenEntries_ < kBatchEntries)
        return false;
    wokenAt_ = end;
    wokenEntries_ = expected_.size();
    return true;
}

void ReadBack::readable(off_t end) {
    {
        std::lock_guard lock(m_);
        readable_ = end;
    }
    cv_.notify_all();
}

void ReadBack::ended(off_t end) {
    {
        std::lock_guard lock(m_);
        readable_ = end;
        ended_ = true;
    }
    cv_.notify_all();
}

bool ReadBack::step() {
    EntryHeader h;
    if (reader_.next(h) != ReadStatus::Entry) return false;
    return check();
}

bool ReadBack::finish(std::size_t expected, std::string& error) {
    if (fd_ < 0) {
        error = "cannot read back the new archive";
        return false;
    }
    // ended() makes the thread return at its next wait, so the join ends after at most the entry
    // it is checking.
    if (thread_.joinable()) thread_.join();  // ended() told it to stop after its entry
    if (failed_) {
        error = "read-back failed: " + lastError();
        return false;
    }
    {
        std::lock_guard lock(m_);
        src_.setLimit(readable_);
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
    // Catches entries that the reader never reached, as well as any beyond those that were
    // written.
    if (entries_ != expected) {
        error = "read-back found a different number of entries";
        return false;
    }
    return true;
}

// Checks the entry whose header was just read: decoded with its CRC checked, or, when that
// was done before, compared by digest with what was written.
bool ReadBack::check() {
    Expected want;
    {
        std::lock_guard lock(m_);
        // An entry beyond those recorded has no digest, so it is only decoded.
        if (entries_ < expected_.size()) want = expected_[entries_];
    }
    ++entries_;
    if (!want.digest) {
        NullSink sink;
        return reader_.extract(sink) == ReadStatus::Entry;
    }
    // The header comes in one write, then the data.
    class Split final : public ByteSink {
      public:
        bool write(const void* data, std::size_t size) override {
            if (!headerSeen) {
                headerSeen = true;
                header.assign(static_cast<const char*>(data), size);
                return true;
            }
            return digest.write(data, size);
        }
        bool headerSeen = false;
        std::string header;
        Digest digest;
    };
    Split split;
    Digest whole;
    // In the split case the header is compared byte for byte, because the writer rewrote it after
    // the data. The data are compared by digest, matching the writer's joined digest.
    if (reader_.copyRaw(want.split ? static_cast<ByteSink&>(split) : whole) != ReadStatus::Entry)
        return false;
    const bool same = want.split
                          ? split.header == want.header && split.digest.value() == *want.digest
                          : whole.value() == *want.digest;
    if (!same) {
        mismatch_ = "entry differs from what was written";
        return false;
    }
    return true;
}

}  // namespace lha
