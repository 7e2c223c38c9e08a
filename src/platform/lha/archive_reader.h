#pragma once
// Walks an LHA archive entry by entry from a byte source (levels 0, 1 and 2).
//
//   ArchiveReader r(source);
//   EntryHeader h;
//   while (r.next(h) == ReadStatus::Entry) r.extract(sink);   // or skip() / copyRaw()
//
// Every call checks what it reads: bad headers, truncated data, undecodable streams and CRC
// mismatches give an error status, and the reader stays failed, except after a CRC or size
// mismatch of data that was read to its end: next() then goes on with the next entry. Nothing is
// trusted that could make it read out of bounds or loop without end.

#include <cstdint>
#include <string>

#include "platform/lha/byte_io.h"
#include "platform/lha/header.h"

namespace lha {

enum class [[nodiscard]] ReadStatus{Entry, End, Corrupt, BadData, Unsupported};

class ArchiveReader {
  public:
    explicit ArchiveReader(ByteSource& source) : in_(source) {}

    // Reads the next header (skipping the unread data of the previous entry first).
    [[nodiscard]] ReadStatus next(EntryHeader& header);
    // Decodes the current entry's data into `out` and checks size and CRC. Entry = fine;
    // BadData = corrupt or truncated data or CRC mismatch; Unsupported = unknown method.
    // When `raw` is given it also receives the entry's header and stored data unchanged (what
    // copyRaw would write), so one pass both checks an entry and fingerprints it.
    [[nodiscard]] ReadStatus extract(ByteSink& out, ByteSink* raw = nullptr);
    // Writes the current entry's header and compressed data unchanged.
    [[nodiscard]] ReadStatus copyRaw(ByteSink& out);
    // Passes over the current entry's data.
    [[nodiscard]] ReadStatus skip();
    const std::string& lastError() const { return error_; }

  private:
    ReadStatus fail(ReadStatus s, std::string why);
    ReadStatus failEntry(std::string why);
    ReadStatus copyData(ByteSink& out, ByteSink* raw = nullptr);

    ByteSource& in_;
    EntryHeader current_;
    bool pending_ = false;  // data of current_ not consumed yet
    bool failed_ = false;
    std::string error_;
};

}  // namespace lha
