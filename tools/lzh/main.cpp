// lzh: the archiver from a shell (operators, tests, benchmarks). docs/man/tarnwick-lzh.1 is its
// manual; usage() below is the short form.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "extract.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/unlha.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "dev"
#endif

namespace {

const char* const kUsage =
    "usage: lzh a|u [switches] ARCHIVE @LIST   make (a) or update (u) ARCHIVE from LIST\n"
    "       lzh l ARCHIVE                      list entries: sizes, ratio, time, CRC, name\n"
    "       lzh t ARCHIVE                      test every entry, naming any broken one\n"
    "       lzh x [-f] ARCHIVE FOLDER [NAME...] extract (only the NAMEd entries) below FOLDER,\n"
    "                                          keeping times; -f overwrites existing files\n"
    "       lzh --help | --version\n"
    "exit status: 0 done; 1 bad arguments; 2 list unreadable; 3 a listed file unreadable;\n"
    "4 archive damaged or unreadable; 5 cannot write; 6 verification failed; 7 nothing to\n"
    "pack; 8 a name or size the format cannot hold; 9 cancelled; 10 an existing file or a\n"
    "symbolic link in the way of x\n";

int usage(FILE* to, int code) {
    std::fputs(kUsage, to);
    return code;
}

std::string quoteIfNeeded(const std::string& a) {
    if (a.find(' ') == std::string::npos || a.find('"') != std::string::npos) return a;
    if (a[0] == '@') return "@\"" + a.substr(1) + "\"";
    return "\"" + a + "\"";
}

int pack(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + quoteIfNeeded(argv[i]);
    lha::PackReport r = lha::runCommand(line);
    std::fprintf(r.ok() ? stdout : stderr, "%s%s\n", r.ok() ? "" : "lzh: ", r.message.c_str());
    if (!r.ok())
        for (const auto& s : r.skipped)
            std::fprintf(stderr, "  %s: %s\n", s.path.c_str(), s.why.c_str());
    return r.code & 0xFF;
}

void listEntry(const lha::EntryHeader& h) {
    char when[32];
    std::time_t t = static_cast<std::time_t>(h.mtime);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    const double ratio =
        h.originalSize ? 100.0 * static_cast<double>(h.compressedSize) / h.originalSize : 100.0;
    std::printf("%s %12" PRIu64 " %12" PRIu64 " %6.1f%% %s %04X %s%s\n", h.methodId.c_str(),
                h.originalSize, h.compressedSize, ratio, when, h.crc, h.path.c_str(),
                h.isDirectory ? "/" : "");
}

// l and t: walk the archive; t decodes every entry and names each broken one.
int walk(const char* archive, char mode) {
    std::FILE* f = std::fopen(archive, "rb");
    if (!f) {
        std::fprintf(stderr, "lzh: cannot open %s: %s\n", archive, std::strerror(errno));
        return lha::kUnlhaArchiveCorrupt & 0xFF;
    }
    lha::FileSource src(f);
    lha::ArchiveReader reader(src);
    lha::EntryHeader h;
    lha::ReadStatus s;
    int count = 0, broken = 0;
    std::uint64_t in = 0, out = 0;
    if (mode == 'l')
        std::printf("method     original       packed  ratio time (UTC)          CRC  name\n");
    while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
        ++count;
        in += h.originalSize;
        out += h.compressedSize;
        if (mode == 'l') {
            listEntry(h);
            continue;
        }
        lha::NullSink sink;
        const lha::ReadStatus r = reader.extract(sink);
        if (r == lha::ReadStatus::Entry) continue;
        ++broken;
        if (r == lha::ReadStatus::Unsupported)
            std::fprintf(stderr, "lzh: %s: %s: method %s not supported\n", archive, h.path.c_str(),
                         h.methodId.c_str());
        else
            std::fprintf(stderr, "lzh: %s: broken entry %s: %s\n", archive, h.path.c_str(),
                         reader.lastError().c_str());
    }
    std::fclose(f);
    if (s != lha::ReadStatus::End) {
        std::fprintf(stderr, "lzh: %s: damaged after %d entries: %s\n", archive, count,
                     reader.lastError().c_str());
        return lha::kUnlhaArchiveCorrupt & 0xFF;
    }
    if (mode == 'l')
        std::printf("%d entries, %" PRIu64 " bytes, %" PRIu64 " packed\n", count, in, out);
    else if (broken == 0)
        std::printf("%s: %d entries, all CRCs OK\n", archive, count);
    return broken ? lha::kUnlhaArchiveCorrupt & 0xFF : 0;
}

int extractCommand(int argc, char** argv) {
    int i = 2;
    bool force = false;
    if (i < argc && std::strcmp(argv[i], "-f") == 0) force = true, ++i;
    if (argc - i < 2) return usage(stderr, 1);
    const char* archive = argv[i];
    const char* folder = argv[i + 1];
    std::vector<std::string> names(argv + i + 2, argv + argc);
    return lzh_tool::extract(archive, folder, names, force);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc >= 2 ? argv[1] : "";
    if (cmd == "--help" || cmd == "-h") return usage(stdout, 0);
    if (cmd == "--version") {
        std::printf("lzh (Tarnwick) %s\n", TARNWICK_VERSION);
        return 0;
    }
    if (cmd == "a" || cmd == "u" || cmd == "A" || cmd == "U")
        return argc < 4 ? usage(stderr, 1) : pack(argc, argv);
    if ((cmd == "l" || cmd == "t") && argc == 3) return walk(argv[2], cmd[0]);
    if (cmd == "x") return extractCommand(argc, argv);
    return usage(stderr, 1);
}
