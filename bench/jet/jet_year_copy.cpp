// Converts a Jet main database as the year copy of a pass does: every row read and checked,
// only the rows the tidy-up of the period keeps written (the child process, the private byte
// copy and the tidy-up are left out). Prints the rows read and written per table.
//   jet_year_copy FILE.mdb OUT.sqlite FROM TO   (FROM, TO: yyyymmdd)

#include <cstdio>
#include <string>

#include "engine/jet_copy.h"
#include "jetimport/jet_import.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: jet_year_copy FILE.mdb OUT.sqlite FROM TO\n");
        return 64;
    }
    const engine::Period period(std::stoi(argv[3]), std::stoi(argv[4]));
    const jetimport::Outcome out =
        jetimport::convert(argv[1], argv[2], schema::Database::Main,
                           engine::periodFilters(schema::Database::Main, period));
    if (out.result != jetimport::Result::Done) {
        std::fprintf(stderr, "jet_year_copy: %s\n", out.message.c_str());
        return static_cast<int>(out.result);
    }
    for (const jetimport::TableCount& t : out.tables)
        std::printf("%s\t%llu\t%llu\n", t.name.c_str(), static_cast<unsigned long long>(t.rows),
                    static_cast<unsigned long long>(t.copied));
    return 0;
}
