#pragma once
// The response file named after '@' on the command line, and what it selects on disk.
//
// Text in CP932, or UTF-8 when the file begins with the UTF-8 byte-order mark (EF BB BF; a
// path CP932 cannot hold exactly then travels without loss). One group per line (CRLF or LF).
// Tokens are separated by blanks and may be double-quoted. The first token is the base folder;
// further tokens are paths relative to it (a folder is taken with everything below it, a file as
// itself); a token beginning with
// '|' is a file-name filter for the line ('*' and '?', letter case ignored; several filters
// mean any of them); an unquoted token beginning with '-' is a switch for the line (accepted
// and ignored: paths are always stored, folders always taken recursively). '\' is accepted
// as a separator beside '/'. Example:  "/inst/PDF/" "2024/B01" "|*.pdf" -x

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lha {

// A blank-separated word of a list-file line or of the command line; double quotes group
// blanks into a word and are removed ("a b"c is the word `a bc`, quoted).
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits `s` into words; false when a quote is not closed.
[[nodiscard]] bool splitWords(std::string_view s, std::vector<Word>& out);

struct ListLine {
    std::string base;                  // UTF-8, '/' separators
    std::vector<std::string> paths;    // relative, UTF-8, '/' separators; empty = the base itself
    std::vector<std::string> filters;  // without the leading '|'
};

// Parses the bytes of a response file. nullopt (with `error` set) when a line is not CP932
// (not UTF-8 after a byte-order mark), a quote is not closed, or a relative path is absolute
// or climbs out of its base with "..".
[[nodiscard]] std::optional<std::vector<ListLine>> parseListFile(std::string_view text,
                                                                 std::string* error);

// Case-insensitive match of a file name against a pattern with '*' and '?'.
[[nodiscard]] bool matchesFilter(std::string_view name, std::string_view pattern);

// One thing to put into the archive.
struct SourceItem {
    std::string entryName;    // path relative to the base folder as on disk, '/' separated
    std::string archiveName;  // UTF-8, what a reader of the archive gives back (names.h)
    std::string diskPath;     // where it is read from (a link's target inside the base)
    bool isDirectory = false;
    std::int64_t mtime = 0;  // Unix seconds
    std::uint64_t size = 0;
};

// Something in a listed folder that was passed over, and why.
struct Skipped {
    std::string path;
    std::string why;
};

enum class [[nodiscard]] CollectStatus{
    Ok,
    Missing,      // a listed path does not exist, or is neither file nor folder
    Unreadable,   // a folder cannot be read, an entry cannot be examined, a path is too long
    TooLarge,     // a file of 4 GiB or more (the format's sizes are 32-bit)
    NotStorable,  // a name that is neither UTF-8 nor CP932, or too long for a header
};

// Walks the lines in order: folders recursively in name order, a folder's entry before its
// contents, filters applied to the files found in folders. Regular files and folders are
// taken. Symbolic links: a link to a folder is never followed; a link to a regular file is
// taken as that file when its target lies inside the line's base folder; a dangling link,
// a link leading out of the base, and FIFOs, devices and sockets are passed over and named
// in `skipped`. Any other failure stops the walk with `error` naming the path and the
// system's reason. Duplicate archive names keep their first occurrence.
[[nodiscard]] CollectStatus collectItems(const std::vector<ListLine>& lines,
                                         std::vector<SourceItem>& out, std::string* error,
                                         std::vector<Skipped>* skipped = nullptr);

}  // namespace lha
