#include "platform/lha/archive_reader.h"

#include <cstdint>
#include <memory>

#include "platform/lha/crc16.h"
#include "platform/lha/lh_decoder.h"

namespace lha {
namespace {

// Adds up the CRC and size of what passes through to another sink.
class CrcSink final : public ByteSink {
  public:
    explicit CrcSink(ByteSink& out) : out_(out) {}
    bool write(const void* data, std::size_t size) override {
        crc = crc16(crc, data, size);
        count += size;
        return out_.write(data, size);
    }
    std::uint16_t crc = 0;
    std::uint64_t count = 0;

  private:
    ByteSink& out_;
};

// Passes what it reads on to a sink as well (the entry's stored bytes, for a fingerprint).
class TeeSource final : public ByteSource {
  public:
    TeeSource(ByteSource& in, ByteSink* copy) : in_(in), copy_(copy) {}
    std::size_t read(void* buffer, std::size_t size) override {
        const std::size_t n = in_.read(buffer, size);
        if (copy_ && n > 0 && !copy_->write(buffer, n)) copyFailed_ = true;
        return n;
    }
    // A copy that could not be written stops the decoder like a read error.
    bool error() const override { return in_.error() || copyFailed_; }

  private:
    ByteSource& in_;
    ByteSink* copy_;
    bool copyFailed_ = false;
};

}  // namespace

ReadStatus ArchiveReader::fail(ReadStatus s, std::string why) {
    failed_ = true;
    pending_ = false;
    error_ = std::move(why);
    return s;
}

ReadStatus ArchiveReader::failEntry(std::string why) {
    pending_ = false;
    error_ = std::move(why);
    return ReadStatus::BadData;
}

ReadStatus ArchiveReader::next(EntryHeader& header) {
    if (failed_) return ReadStatus::Corrupt;
    if (pending_) {
        ReadStatus s = skip();
        if (s != ReadStatus::Entry) return s;
    }
    switch (readHeader(in_, current_)) {
        case HeaderStatus::End:
            return ReadStatus::End;
        case HeaderStatus::Corrupt:
            return fail(ReadStatus::Corrupt, "damaged or truncated header");
        case HeaderStatus::BadName:
            // Refused here, so that no command (list, test, extract, update) passes such a
            // name on; the archive counts as damaged.
            return fail(ReadStatus::Corrupt,
                        "an entry name holds a control character: " + current_.path);
        case HeaderStatus::Ok:
            break;
    }
    pending_ = true;
    header = current_;
    return ReadStatus::Entry;
}

ReadStatus ArchiveReader::copyData(ByteSink& out, ByteSink* raw) {
    LimitedSource data(in_, current_.compressedSize);
    unsigned char buf[16384];
    for (;;) {
        std::size_t n = data.read(buf, sizeof buf);
        if (n == 0) break;
        if (raw && !raw->write(buf, n)) return fail(ReadStatus::BadData, "cannot write");
        if (!out.write(buf, n)) return fail(ReadStatus::BadData, "cannot write");
    }
    pending_ = false;
    if (data.left() != 0)
        return fail(ReadStatus::BadData, "entry data truncated: " + current_.path);
    return ReadStatus::Entry;
}

ReadStatus ArchiveReader::skip() {
    if (!pending_) return failed_ ? ReadStatus::Corrupt : ReadStatus::Entry;
    pending_ = false;
    if (in_.skip(current_.compressedSize) != current_.compressedSize)
        return fail(ReadStatus::BadData, "entry data truncated: " + current_.path);
    return ReadStatus::Entry;
}

ReadStatus ArchiveReader::copyRaw(ByteSink& out) {
    if (!pending_) return fail(ReadStatus::Corrupt, "no entry");
    if (!out.write(current_.raw.data(), current_.raw.size()))
        return fail(ReadStatus::BadData, "cannot write");
    return copyData(out);
}

ReadStatus ArchiveReader::extract(ByteSink& out, ByteSink* raw) {
    if (!pending_) return fail(ReadStatus::Corrupt, "no entry");
    const EntryHeader& h = current_;
    if (raw && !raw->write(h.raw.data(), h.raw.size()))
        return fail(ReadStatus::BadData, "cannot write");
    if (h.isDirectory || !h.method) {
        NullSink none;
        ReadStatus s = copyData(none, raw);
        return s == ReadStatus::Entry && !h.isDirectory ? ReadStatus::Unsupported : s;
    }
    CrcSink sink(out);
    if (*h.method == Method::Stored) {
        if (h.compressedSize != h.originalSize)
            return fail(ReadStatus::BadData, "stored sizes differ: " + h.path);
        ReadStatus s = copyData(sink, raw);
        if (s != ReadStatus::Entry) return s;
    } else {
        LimitedSource limited(in_, h.compressedSize);
        TeeSource data(limited, raw);
        LhDecoder dec(*h.method, data, h.originalSize);
        const unsigned char* p;
        for (std::size_t n; (n = dec.next(p, SIZE_MAX)) > 0;)
            if (!sink.write(p, n)) return fail(ReadStatus::BadData, "cannot write");
        if (dec.failed()) return fail(ReadStatus::BadData, "corrupt data: " + h.path);
        // Whatever compressed bytes the decoder did not need still belong to this entry.
        unsigned char tmp[4096];
        while (data.read(tmp, sizeof tmp) > 0) {
        }
        pending_ = false;
        if (limited.left() != 0)
            return fail(ReadStatus::BadData, "entry data truncated: " + h.path);
    }
    // The entry's data was read to its end, so the next header is still found: a reader may
    // go on and name every broken entry.
    if (sink.count != h.originalSize) return failEntry("size mismatch: " + h.path);
    if (sink.crc != h.crc) return failEntry("CRC error: " + h.path);
    return ReadStatus::Entry;
}

}  // namespace lha
