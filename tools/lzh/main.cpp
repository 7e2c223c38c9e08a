// lzh: the archiver from a shell.
//   lzh a|u [switches] "archive.lzh" @"list"   same command line as Unlha (exit code = its code)
//   lzh l archive                              list entries (method, sizes, time, CRC, name)
//   lzh t archive                              test every entry's CRC
//   lzh x archive folder                       extract below folder (names sanitised)
// Exit status: the low byte of Unlha's code (unlha.h: 0 fine, 1 bad command line, 2 list
// unreadable, 3 listed file unreadable, 4 archive damaged, 5 cannot write, 6 verification
// failed, 7 nothing to pack, 8 name or size not storable); l/t/x give 4 for a damaged or
// unreadable archive, 5 when extraction cannot write, 1 for bad arguments.
// Arguments are taken as the system's narrow text; on this platform they are UTF-8 and are
// converted to CP932 for Unlha.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/lha/archive_reader.h"
#include "platform/lha/cp932.h"
#include "platform/lha/unlha.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: lzh a|u [switches] archive @list | lzh l|t archive | lzh x archive folder\n");
    return lha::kUnlhaBadCommandLine;
}

std::string quoteIfNeeded(const std::string& a) {
    if (a.find(' ') == std::string::npos || a.find('"') != std::string::npos) return a;
    if (a[0] == '@') return "@\"" + a.substr(1) + "\"";
    return "\"" + a + "\"";
}

int pack(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + quoteIfNeeded(argv[i]);
    auto cp = lha::utf8ToCp932(line);
    if (!cp) {
        std::fprintf(stderr, "lzh: arguments cannot be expressed in CP932\n");
        return lha::kUnlhaBadCommandLine;
    }
    char out[1024];
    int rc = lha::Unlha(nullptr, cp->c_str(), out, sizeof out);
    std::string text = lha::cp932ToUtf8(out).value_or(out);
    std::fprintf(rc == 0 ? stdout : stderr, "%s\n", text.c_str());
    return rc;
}

int walk(const char* archive, char mode, const std::filesystem::path& dest) {
    std::FILE* f = std::fopen(archive, "rb");
    if (!f) {
        std::fprintf(stderr, "lzh: cannot open %s\n", archive);
        return lha::kUnlhaArchiveCorrupt;
    }
    lha::FileSource src(f);
    lha::ArchiveReader reader(src);
    lha::EntryHeader h;
    lha::ReadStatus s;
    int rc = 0, count = 0;
    while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
        ++count;
        if (mode == 'l') {
            char when[32];
            std::time_t t = static_cast<std::time_t>(h.mtime);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
            std::printf("%s %10" PRIu64 " %10" PRIu64 " %s %04X L%d %s%s\n", h.methodId.c_str(),
                        h.originalSize, h.compressedSize, when, h.crc, h.level, h.path.c_str(),
                        h.isDirectory ? "/" : "");
            continue;
        }
        lha::ReadStatus r;
        if (mode == 'x') {
            std::filesystem::path target = dest / h.path;
            std::error_code ec;
            if (h.isDirectory) {
                std::filesystem::create_directories(target, ec);
                continue;
            }
            std::filesystem::create_directories(target.parent_path(), ec);
            std::FILE* o = std::fopen(target.c_str(), "wb");
            if (!o) {
                std::fprintf(stderr, "lzh: cannot write %s\n", target.c_str());
                rc = lha::kUnlhaCannotWrite;
                break;
            }
            lha::FileSink sink(o);
            r = reader.extract(sink);
            std::fclose(o);
        } else {
            lha::NullSink sink;
            r = reader.extract(sink);
        }
        if (r == lha::ReadStatus::Unsupported) {
            std::fprintf(stderr, "lzh: %s: method %s not supported\n", h.path.c_str(),
                         h.methodId.c_str());
            rc = lha::kUnlhaArchiveCorrupt;
        } else if (r != lha::ReadStatus::Entry) {
            s = r;
            break;
        }
    }
    std::fclose(f);
    if (rc == 0 && s != lha::ReadStatus::End) {
        std::fprintf(stderr, "lzh: %s: %s\n", archive, reader.lastError().c_str());
        rc = lha::kUnlhaArchiveCorrupt;
    }
    if (rc == 0 && mode == 't') std::printf("%s: %d entries, all CRCs OK\n", archive, count);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    int code = lha::kUnlhaBadCommandLine;
    std::string cmd = argc >= 2 ? argv[1] : "";
    if (cmd == "a" || cmd == "u" || cmd == "A" || cmd == "U")
        code = argc < 4 ? usage() : pack(argc, argv);
    else if ((cmd == "l" || cmd == "t") && argc == 3)
        code = walk(argv[2], cmd[0], {});
    else if (cmd == "x" && argc == 4)
        code = walk(argv[2], 'x', argv[3]);
    else
        usage();
    return code & 0xFF;
}
