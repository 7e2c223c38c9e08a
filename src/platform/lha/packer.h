#pragma once
// Builds an archive file from a list of items: compresses files on several threads
// (compress_pool.h), writes them in list order through a temporary file (archive_file.h),
// reads the result back with every CRC checked (read_back.h) and renames it into place.
// Used by runCommand; the codes are those of unlha.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/lha/lh_method.h"
#include "platform/lha/list_file.h"
#include "platform/lha/unlha.h"

namespace fsys {
class FileSystem;
}

namespace lha {

struct PackOptions {
    bool update = false;  // "u": keep the existing entries, add missing and newer files
    Method method = Method::Lh5;
    int threads = 2;  // compressing threads (the writer is one more, mostly waiting)
    // A file of at least two pieces of this size (64 KiB at the least) is compressed piece
    // by piece on all threads; a smaller one whole. Either way the compressed bytes are held
    // in memory until the writer takes them, within the budget below.
    std::uint64_t pieceSize = 2u << 20;
    // Input bytes that may be compressed ahead of the writer (the file it needs next may
    // always start): held output stays under this plus one file or piece.
    std::uint64_t aheadBudget = 24u << 20;
    fsys::FileSystem* fileSystem = nullptr;  // null: the real one
    std::optional<unsigned> archiveMode;     // RunOptions::archiveMode
    std::function<void(const Progress&)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

// Packs `items` into `archivePath`. The report's skipped list gets the files passed over
// because they were no longer regular files when opened.
[[nodiscard]] PackReport packArchive(const std::string& archivePath,
                                     const std::vector<SourceItem>& items,
                                     const PackOptions& options);

}  // namespace lha
