// The -lh5- encoder's size and CPU time on files with other tuning, one stream per file
// (the archiver's own pieces and threads left out), to try a parameter before changing it.
//
//   lzh_tune [--chain N] [--good N] [--rgood N] [--nice N] [--lazy N] [--block N] [--part N]
//   FILE...
//
// Prints per file and in total: input bytes, output bytes, CPU seconds.

#include "platform/lha/byte_io.h"
#include "platform/lha/lh_encoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

class CountingSink final : public lha::ByteSink {
  public:
    bool write(const void*, std::size_t size) override {
        bytes += size;
        return true;
    }
    std::uint64_t bytes = 0;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    lha::EncoderTuning tuning;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        int* knob = a == "--chain"   ? &tuning.maxChain
                    : a == "--good"  ? &tuning.goodLength
                    : a == "--rgood" ? &tuning.recordsGoodLength
                    : a == "--nice"  ? &tuning.niceLength
                    : a == "--lazy"  ? &tuning.lazyLimit
                    : a == "--block" ? &tuning.blockSymbols
                    : a == "--part"  ? &tuning.partSymbols
                                     : nullptr;
        if (knob && i + 1 < argc)
            *knob = std::atoi(argv[++i]);
        else
            files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: lzh_tune [--chain N] [--good N] [--rgood N] [--nice N] [--lazy N] "
                     "[--block N] [--part N] FILE...\n");
        return 2;
    }
    std::uint64_t in = 0, out = 0;
    double cpu = 0;
    for (const std::string& f : files) {
        std::ifstream s(f, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(s ? static_cast<std::size_t>(s.tellg()) : 0);
        if (!s || !s.seekg(0) || !s.read(bytes.data(), std::streamsize(bytes.size()))) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        lha::MemorySource src(bytes.data(), bytes.size());
        CountingSink sink;
        const double t0 = cpuSeconds();
        const lha::EncodeResult r = lha::encodeLh(lha::Method::Lh5, src, sink, UINT64_MAX, tuning);
        const double t = cpuSeconds() - t0;
        if (r.outcome != lha::EncodeResult::Outcome::Done) {
            std::fprintf(stderr, "%s: not encoded\n", f.c_str());
            return 1;
        }
        std::printf("%-40s %12zu -> %12llu  %7.3f s cpu\n", f.c_str(), bytes.size(),
                    static_cast<unsigned long long>(sink.bytes), t);
        in += bytes.size();
        out += sink.bytes;
        cpu += t;
    }
    std::printf("%-40s %12llu -> %12llu  %7.3f s cpu\n", "total",
                static_cast<unsigned long long>(in), static_cast<unsigned long long>(out), cpu);
    return 0;
}
