#pragma once
// The archiver entry point the system calls with its command line.
//
//   a [switches] "archive.lzh" @"list"   make a new archive from what the list names
//                                        (an existing archive of that name is replaced)
//   u [switches] "archive.lzh" @"list"   keep the archive's entries and add each listed file
//                                        that is missing from it or newer than its entry
//                                        (kept entries are copied, not recompressed); a
//                                        missing archive is made as with "a"
//
// The command line is in CP932; '\' is accepted as a path separator beside '/'. Accepted
// switches: -a[0|1] -d -x[0|1] -r[0|1|2] -h[0|1|2] -jm[0|1|2] (the system always passes
// "-a1 -d -x1 -r2 -h2 -jm2"). Whatever they say, paths are stored relative to the list's
// base folders, folders are taken recursively, headers are level 2, and the packed files
// are never deleted or changed. The list file's grammar is in list_file.h.
//
// The archive is written under a temporary name in the target folder, read back with every
// CRC checked, and only then renamed into place. On any failure the target is as it was and
// no temporary file is left. Files whose compressed form would not be smaller are stored
// (-lh0-); the rest are compressed with -lh5-.
//
// `owner` is not used (there is no window to own). When `output` is not null it receives a
// short zero-terminated report (CP932), cut to `outputSize` bytes.

#include <cstdint>

namespace lha {

// Result codes. 0 also when "u" finds nothing missing or newer (the archive is left as is).
inline constexpr int kUnlhaOk = 0;
// Unknown command or switch, an unclosed quote, no archive or no list named.
inline constexpr int kUnlhaBadCommandLine = 0x8001;
// The list file is missing, unreadable, not CP932, or names a path outside its base folder.
inline constexpr int kUnlhaListUnreadable = 0x8002;
// A listed file or folder is missing, is neither file nor folder, or cannot be read.
inline constexpr int kUnlhaFileUnreadable = 0x8003;
// "u": the existing archive cannot be read or is damaged (it is left as it is).
inline constexpr int kUnlhaArchiveCorrupt = 0x8004;
// The temporary file cannot be made or written, or the rename into place fails.
inline constexpr int kUnlhaCannotWrite = 0x8005;
// The new archive did not read back with every CRC right.
inline constexpr int kUnlhaVerifyFailed = 0x8006;
// The list selects no file (an empty list, or month folders without matching files): no
// archive is written and an existing one is not replaced by an empty one.
inline constexpr int kUnlhaNothingToPack = 0x8007;
// A name or size the format cannot hold: a file of 4 GiB or more, a header of 4 KiB or more,
// a file name that is not valid text.
inline constexpr int kUnlhaNameNotStorable = 0x8008;

int Unlha(void* owner, const char* commandLine, char* output, std::uint32_t outputSize);

}  // namespace lha
