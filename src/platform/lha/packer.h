#pragma once
// Builds an archive file from a list of items: compresses files on several threads, writes
// them in list order through a temporary file, reads the result back with every CRC
// checked and renames it into place. Used by Unlha; the codes are Unlha's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lha/lh_method.h"
#include "platform/lha/list_file.h"

namespace lha {

struct PackOptions {
    bool update = false;  // "u": keep the existing entries, add missing and newer files
    Method method = Method::Lh5;
    int threads = 2;  // compressing threads (the writer is one more, mostly waiting)
    // Files up to this size are compressed in memory by the threads; larger ones are
    // streamed into the archive by the writer, so memory stays bounded whatever the size.
    std::uint64_t inMemoryLimit = 12u << 20;
    // Input bytes that may be compressed ahead of the writer (the file it needs next may
    // always start): held output stays under this plus one in-memory file.
    std::uint64_t aheadBudget = 24u << 20;
};

struct PackReport {
    int code = 0;  // kUnlha* from unlha.h
    std::string message;
    int filesWritten = 0, foldersWritten = 0, entriesKept = 0;
    std::uint64_t bytesIn = 0, bytesOut = 0;
};

PackReport packArchive(const std::string& archivePath, const std::vector<SourceItem>& items,
                       const PackOptions& options);

}  // namespace lha
