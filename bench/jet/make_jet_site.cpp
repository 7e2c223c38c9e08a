// Makes the Jet main databases the Jet benchmark converts: a sample installation's ZNpdf.mdb
// with `rows` rows in 領収書 (and 発行領収書 in proportion), written as a Jet 3 (CP932) and
// a Jet 4 file.
//   make_jet_site --rows N --dir D   ->  D/jet3/ZNpdf.mdb, D/jet4/ZNpdf.mdb

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "jet_product.h"
#include "sample.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    long rows = 1000000;
    fs::path dir = "/tmp/tarnwick-jet-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rows") rows = std::atol(argv[i + 1]);
        if (a == "--dir") dir = argv[i + 1];
    }
    mksample::Options o;
    o.dir = dir / "site";
    o.rows = rows;
    o.years = 10;
    o.pdfsPerMonth = 0;
    std::string error;
    if (!mksample::makeInstallation(o, error)) {
        std::fprintf(stderr, "make_jet_site: %s\n", error.c_str());
        return 1;
    }
    const fs::path main = o.dir / "DATA" / "ZNpdf.mdb";
    try {
        for (auto [name, v] :
             {std::pair{"jet3", jet::Version::Jet3}, {"jet4", jet::Version::Jet4}}) {
            fs::create_directories(dir / name);
            jet::writeProductDatabase(main, dir / name / "ZNpdf.mdb", v, schema::Database::Main);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_jet_site: %s\n", e.what());
        return 1;
    }
    fs::remove_all(o.dir);
    return 0;
}
