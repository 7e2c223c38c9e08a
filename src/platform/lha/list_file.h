#pragma once
// The response file named after '@' on the command line, and what it selects on disk.
//
// Text in CP932, one group per line (CRLF or LF). Tokens are separated by blanks and may be
// double-quoted. The first token is the base folder; further tokens are paths relative to
// it (a folder is taken with everything below it, a file as itself); a token beginning with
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
bool splitWords(std::string_view s, std::vector<Word>& out);

struct ListLine {
    std::string base;                  // UTF-8, '/' separators
    std::vector<std::string> paths;    // relative, UTF-8, '/' separators; empty = the base itself
    std::vector<std::string> filters;  // without the leading '|'
};

// Parses the CP932 bytes of a response file. nullopt (with `error` set) when a line cannot
// be converted from CP932, a quote is not closed, or a relative path is absolute or climbs
// out of its base with "..".
std::optional<std::vector<ListLine>> parseListFile(std::string_view cp932Text, std::string* error);

// Case-insensitive match of a file name against a pattern with '*' and '?'.
bool matchesFilter(std::string_view name, std::string_view pattern);

// One thing to put into the archive.
struct SourceItem {
    std::string entryName;  // path relative to the base folder, '/' separated
    std::string diskPath;   // where it is read from
    bool isDirectory = false;
    std::int64_t mtime = 0;  // Unix seconds
    std::uint64_t size = 0;
};

enum class CollectStatus { Ok, Missing };

// Walks the lines in order: folders recursively in name order, a folder's entry before its
// contents, filters applied to the files found in folders. Only regular files and folders
// are taken (symbolic links to them are followed, but not into folders already walked).
// Duplicate entry names keep their first occurrence. Missing = a listed path does not exist
// or a folder cannot be read (`error` names it).
CollectStatus collectItems(const std::vector<ListLine>& lines, std::vector<SourceItem>& out,
                           std::string* error);

}  // namespace lha
