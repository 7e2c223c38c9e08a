// Feeds arbitrary bytes to the response-file parser, the name filter and the command-line
// parser (none of them touch the file system).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lha/command_line.h"
#include "platform/lha/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (auto lines = lha::parseListFile(text, &error)) {
        for (const auto& line : *lines)
            for (const auto& filter : line.filters) (void)lha::matchesFilter(line.base, filter);
    }
    (void)lha::parseCommandLine(text, &error);
    return 0;
}
