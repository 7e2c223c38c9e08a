// tarnwick-jet-import [--expect main|log|classification] SRC.mdb DST.sqlite: converts one of
// the receipt system's Jet databases into a new SQLite database with Tarnwick's layouts.
// Exit status: 0 done, 1 failed, 2 refused, 64 usage.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jetimport/jet_import.h"

namespace {

// --help or -h is honoured only as the sole argument; anywhere else it fails the dash check below
// and prints usage with status 64.
const char* kUsage =
    "usage: tarnwick-jet-import [--expect main|log|classification] SRC.mdb DST.sqlite\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s", kUsage);
        return 0;
    }
    std::optional<schema::Database> expected;
    // --expect is recognised only as the first of exactly four arguments. An unknown database name
    // is a usage error. Its two words are then dropped, so SRC and DST pass the same check as
    // without it.
    if (args.size() == 4 && args[0] == "--expect") {
        expected = jetimport::databaseNamed(args[1]);
        if (!expected) {
            std::fprintf(stderr, "%s", kUsage);
            return 64;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2 || args[0].rfind("-", 0) == 0 || args[1].rfind("-", 0) == 0) {
        std::fprintf(stderr, "%s", kUsage);
        return 64;
    }
    // On failure the Result value itself becomes the exit status. On success each table's name and
    // row count are printed, separated by a tab.
    const jetimport::Outcome out = jetimport::convert(args[0], args[1], expected);
    if (out.result != jetimport::Result::Done) {
        std::fprintf(stderr, "tarnwick-jet-import: %s\n", out.message.c_str());
        return static_cast<int>(out.result);
    }
    for (const jetimport::TableCount& t : out.tables)
        std::printf("%s\t%llu\n", t.name.c_str(), static_cast<unsigned long long>(t.rows));
    return 0;
}
