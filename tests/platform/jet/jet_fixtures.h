#pragma once
// The Jet-written fixture files and the independent reader, for the Jet tests.
//
// The fixtures come from ../shared/jet/jet-fixtures.tar.gz beside the project; they are
// unpacked once per test program into a temporary folder. The independent reader is npm's
// mdb-reader, installed by scripts/install-deps under tests/platform/jet/oracle.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jet_testing {

// The unpacked jet-fixtures folder, or nullopt (with a notice on stderr) when the archive
// is absent.
std::optional<std::filesystem::path> fixtures();

// One table's rows as canonical texts (nullopt for NULL), as both readers give them:
// integers and booleans in decimal, reals shortest, dates as "ms:" + milliseconds since
// 1970, binary as "hex:" + hex, currency with four decimals, text as UTF-8.
using Row = std::vector<std::optional<std::string>>;
struct TableRows {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};
using Dump = std::map<std::string, TableRows>;

// Every user table through our reader (throws jetfile::Error as the reader does).
Dump readWithOurs(const std::filesystem::path& file);
// Every user table through mdb-reader; nullopt (with a notice) when node or mdb-reader is
// not installed. `codePage` is the Jet 3 text's code page.
std::optional<Dump> readWithOracle(const std::filesystem::path& file, int codePage);

}  // namespace jet_testing
