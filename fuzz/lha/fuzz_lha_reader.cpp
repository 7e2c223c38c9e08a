// Feeds arbitrary bytes to the archive reader as an archive and decodes every entry.
#include <cstddef>
#include <cstdint>

#include "platform/lha/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lha::MemorySource src(data, size);
    lha::ArchiveReader reader(src);
    lha::EntryHeader h;
    lha::NullSink sink;
    while (reader.next(h) == lha::ReadStatus::Entry) {
        // A header may claim gigabytes that a few bytes of single-symbol tables would
        // produce; decoding them proves nothing more than a megabyte does.
        lha::ReadStatus s = h.originalSize <= (1u << 20) ? reader.extract(sink) : reader.skip();
        if (s != lha::ReadStatus::Entry && s != lha::ReadStatus::Unsupported) break;
    }
    return 0;
}
