#pragma once
// Parsing of the archiver command line (already converted to UTF-8): the command letter,
// switches, the quoted archive path and the quoted response file after '@'.

#include <optional>
#include <string>
#include <string_view>

namespace lha {

struct CommandLine {
    char command = 0;      // 'a' or 'u'
    std::string archive;   // '/' separators
    std::string listFile;  // '/' separators
};

// nullopt (with `error` set) for an unknown command or switch, an unclosed quote, a missing
// archive or list file, or extra arguments.
[[nodiscard]] std::optional<CommandLine> parseCommandLine(std::string_view utf8,
                                                          std::string* error);

}  // namespace lha
