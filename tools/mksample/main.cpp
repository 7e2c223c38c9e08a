// mksample --dir D [--rows N] [--years Y] [--first-year YYYY] [--pdfs-per-month K] [--seed S]
// Makes a complete product installation in D (see sample.h).

#include "sample.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Status 2 for any argument error, which keeps it apart from a failed run (1).
int usage() {
    std::fprintf(stderr,
                 "usage: mksample --dir D [--rows N] [--years Y] [--first-year YYYY]\n"
                 "                [--pdfs-per-month K] [--seed S]\n");
    return 2;
}

// The whole text must be a base-10 number: "12x" is refused, and so is "", because end stays at
// text.
bool number(const char* text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
    mksample::Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every switch takes a value, so a switch in last place is a usage error. --dir is taken
        // as text, and every other value must be a non-negative number.
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        long long n = 0;
        if (arg == "--dir") {
            o.dir = value;
            continue;
        }
        if (!number(value, n) || n < 0) return usage();
        // An unknown switch, or a value outside its range, falls to usage. The ranges are 1 to 200
        // years, first year 1900 to 9000, and at most 1000 PDFs a month; rows and seed need only
        // be non-negative.
        if (arg == "--rows")
            o.rows = static_cast<long>(n);
        else if (arg == "--years" && n >= 1 && n <= 200)
            o.years = static_cast<int>(n);
        else if (arg == "--first-year" && n >= 1900 && n <= 9000)
            o.firstYear = static_cast<int>(n);
        else if (arg == "--pdfs-per-month" && n <= 1000)
            o.pdfsPerMonth = static_cast<int>(n);
        else if (arg == "--seed")
            o.seed = static_cast<unsigned long long>(n);
        else
            return usage();
    }
    if (o.dir.empty()) return usage();
    std::string error;
    if (!mksample::makeInstallation(o, error)) {
        std::fprintf(stderr, "mksample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
