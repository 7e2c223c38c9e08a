// Reads every row of every user table of a Jet file with our reader and prints the count:
// the reading part of the conversion alone, for the Jet benchmark.
//   jet_read FILE.mdb

#include <cstdio>

#include "platform/jet/jet_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jet_read FILE.mdb\n");
        return 64;
    }
    try {
        auto db = jetfile::Database::open(argv[1]);
        unsigned long long rows = 0;
        for (const std::string& t : db->tableNames())
            rows += db->readRows(t, [](const std::vector<jetfile::Value>&) {});
        std::printf("%llu\n", rows);
    } catch (const jetfile::Error& e) {
        std::fprintf(stderr, "jet_read: %s\n", e.what());
        return 1;
    }
    return 0;
}
