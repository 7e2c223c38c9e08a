#pragma once
// The archiver entry points the system calls with its command line.
//
//   a [switches] "archive.lzh" @"list"   make a new archive from what the list names
//                                        (an existing archive of that name is replaced)
//   u [switches] "archive.lzh" @"list"   keep the archive's entries and add each listed file
//                                        that is missing from it or newer than its entry
//                                        (kept entries are copied, not recompressed); a
//                                        missing archive is made as with "a"
//
// '\' is accepted as a path separator beside '/'. Accepted switches: -a[0|1] -d -x[0|1]
// -r[0|1|2] -h[0|1|2] -jm[0|1|2] (the system always passes "-a1 -d -x1 -r2 -h2 -jm2").
// Whatever they say, paths are stored relative to the list's base folders, folders are
// taken recursively, headers are level 2, and the packed files are never deleted or
// changed. The list file's grammar and what its walk takes and passes over: list_file.h.
// How names are stored: names.h.
//
// The archive is written under a temporary name in the target folder (".<archive name>.
// <pid>-<n>.lzh-new"), read back with every CRC checked, synced, given the mode of the
// archive it replaces (a new one: 0666 less the process's umask; RunOptions::archiveMode
// narrows both), renamed into place and
// the folder synced. On any failure or cancel the target is as it was and the temporary is
// removed. Temporaries of this pattern left beside the target by a pack that was killed
// (their process is gone) are removed first. Files whose compressed form would not be
// smaller are stored (-lh0-); the rest are compressed with -lh5-.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lha/list_file.h"

namespace fsys {
class FileSystem;
}

namespace lha {

// Result codes, one per line; callers show them as they are.
// 0 also when "u" finds nothing missing or newer (the archive is left as is).
inline constexpr int kUnlhaOk = 0;
// Unknown command or switch, an unclosed quote, no archive or no list named, a command line
// that is not CP932 (Unlha) or not UTF-8 (UnlhaU8, runCommand).
inline constexpr int kUnlhaBadCommandLine = 0x8001;
// The list file is missing, unreadable, not a regular file, too large (over 1 MiB), not in
// its encoding, or names a path outside its base folder.
inline constexpr int kUnlhaListUnreadable = 0x8002;
// A listed file or folder is missing or is neither file nor folder; a folder cannot be
// read; an entry cannot be examined (no search right, a path too long, an I/O error); a
// file cannot be opened or read, or changed size while being packed.
inline constexpr int kUnlhaFileUnreadable = 0x8003;
// "u": the existing archive cannot be read or is damaged (it is left as it is).
inline constexpr int kUnlhaArchiveCorrupt = 0x8004;
// The temporary file cannot be made, written, synced or given its mode, the rename into
// place fails, or the folder cannot be synced after it (the new archive is then in place).
inline constexpr int kUnlhaCannotWrite = 0x8005;
// The new archive did not read back with every CRC right.
inline constexpr int kUnlhaVerifyFailed = 0x8006;
// The list selects no file (an empty list, or month folders without matching files): no
// archive is written and an existing one is not replaced by an empty one.
inline constexpr int kUnlhaNothingToPack = 0x8007;
// A name or size the format cannot hold: a file of 4 GiB or more (found while listing,
// before anything is written), a header of 4 KiB or more, a name that is neither UTF-8 nor
// CP932.
inline constexpr int kUnlhaNameNotStorable = 0x8008;
// The caller's cancel flag was set; the target is as it was.
inline constexpr int kUnlhaCancelled = 0x8009;

// How far a pack has come: files and their input bytes written so far, of those the pack
// writes (for "u", the missing and newer files; kept entries are not counted).
struct Progress {
    std::uint64_t filesDone = 0, filesTotal = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
};

struct RunOptions {
    // Where the archive's changes go (create, write, sync, set mode, rename, remove, sync the
    // folder); null = the real file system. Reading (the sources, the old archive, the
    // read-back of the new one) uses the real files, so the file system must write them.
    fsys::FileSystem* fileSystem = nullptr;
    // The permission bits the new archive is created with (less the umask) from its first
    // byte on, and that a replaced archive's mode is narrowed to; for an archive that must
    // be no more readable than the files it holds. Unset: 0666 less the umask, and a
    // replaced archive's mode kept as it was.
    std::optional<unsigned> archiveMode;
    // Called on the thread that called runCommand: once when the totals are known (after the
    // list walk and, for "u", the old archive's check), after every file written, every
    // 4 MiB within a large file, and at the end with done == total. Calls come as often as
    // files are written (thousands a second for small files): the caller throttles.
    std::function<void(const Progress&)> progress;
    // Checked between files and while reading them; when it becomes true the pack stops
    // with kUnlhaCancelled and leaves the target as it was.
    const std::atomic<bool>* cancel = nullptr;
    int threads = 2;  // compressing threads
};

// What a run did. On failure `message` names what failed, with the path and the system's
// reason ("cannot read /x/2024/B03/a.pdf: Permission denied").
struct [[nodiscard]] PackReport {
    int code = kUnlhaOk;
    std::string message;
    std::string archive;  // the archive named on the command line ('/' separators)
    int filesWritten = 0, foldersWritten = 0, entriesKept = 0;
    std::uint64_t bytesIn = 0;     // input bytes of the files written
    std::uint64_t bytesOut = 0;    // size of the archive made (0 when none was written)
    std::vector<Skipped> skipped;  // passed over while listing or packing, with why
    bool ok() const { return code == kUnlhaOk; }
};

// Runs a command line given in UTF-8 (the same form as Unlha's, list files as in
// list_file.h). The typed entry point that Unlha and UnlhaU8 wrap.
PackReport runCommand(std::string_view utf8CommandLine, const RunOptions& options = {});

// The command line in CP932 (as the system passes it). `owner` is not used (there is no
// window to own). When `output` is not null it receives a short zero-terminated report
// (CP932), cut to `outputSize` bytes. Returns the code.
[[nodiscard]] int Unlha(void* owner, const char* commandLine, char* output,
                        std::uint32_t outputSize);
// The same with the command line and the report in UTF-8: paths that CP932 cannot hold
// exactly (〜 U+301C, é, ...) reach the archiver unchanged.
[[nodiscard]] int UnlhaU8(void* owner, const char* utf8CommandLine, char* output,
                          std::uint32_t outputSize);

}  // namespace lha
