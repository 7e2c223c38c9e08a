// tarnwick-jet-import SRC.mdb DST.sqlite: converts one of the receipt system's Jet databases
// into a new SQLite database with Tarnwick's layouts. Exit status: 0 done, 1 failed,
// 2 refused, 64 usage.

#include <cstdio>
#include <string>

#include "jet_import.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: tarnwick-jet-import SRC.mdb DST.sqlite\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-jet-import SRC.mdb DST.sqlite\n");
        return 64;
    }
    const jetimport::Outcome out = jetimport::convert(argv[1], argv[2]);
    if (out.result != jetimport::Result::Done) {
        std::fprintf(stderr, "tarnwick-jet-import: %s\n", out.message.c_str());
        return static_cast<int>(out.result);
    }
    for (const jetimport::TableCount& t : out.tables)
        std::printf("%s\t%llu\n", t.name.c_str(), static_cast<unsigned long long>(t.rows));
    return 0;
}
