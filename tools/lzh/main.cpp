// tarnwick-lzh: the archiver from a shell (operators, tests, benchmarks). docs/man/tarnwick-lzh.1
// is its manual; usage() below is the short form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/lha/archive_reader.h"
#include "platform/lha/name_match.h"
#include "platform/lha/names.h"
#include "platform/lha/safe_extract.h"
#include "platform/lha/unlha.h"

#ifndef TARNWICK_VERSION
// Used by --version when the build supplies no version.
#define TARNWICK_VERSION "dev"
#endif

namespace {

// The name the program was called by, for every message.
std::string programName = "tarnwick-lzh";
// Exit status when a pattern matches no entry, as listed in the usage text.
constexpr int kNotFound = 1;

// Every %1$s refers to the one argument passed, so a single fprintf argument puts the program name
// on each line.
const char* const kUsage =
    "usage: %1$s a|u [switches] ARCHIVE @LIST   make (a) or update (u) ARCHIVE from LIST\n"
    "       %1$s l|v [-i] [--utc] ARCHIVE... [--] [PATTERN...]\n"
    "                       list entries: sizes, ratio, local time, CRC, name (v: more)\n"
    "       %1$s t [-i] ARCHIVE... [--] [PATTERN...]   test entries, naming any broken one\n"
    "       %1$s x [-i] [-f] [-w DIR] ARCHIVE... [--] [PATTERN...]\n"
    "                       extract into the current folder (or DIR), keeping times;\n"
    "                       -f overwrites existing files\n"
    "       %1$s p [-i] ARCHIVE... [--] [PATTERN...]   write entries' bytes to stdout\n"
    "       %1$s --help | --version\n"
    "ARCHIVEs are the first argument and those after it ending in .lzh or .lha; PATTERNs are\n"
    "shell patterns (* ? [...]) matched against the whole stored path ('*' crosses '/'),\n"
    "a folder's name takes what lies below it; -i ignores letter case.\n"
    "exit status: 0 done; 1 bad arguments, or a PATTERN matching no entry; 2 list\n"
    "unreadable; 3 a listed file unreadable; 4 archive damaged or unreadable; 5 cannot write;\n"
    "6 verification failed; 7 nothing to pack; 8 a name, time or size the format cannot hold;\n"
    "9 cancelled; 10 an existing file or a symbolic link in the way of x\n";

// Prints the usage text and returns code, so a caller can write return usage(stderr, 1).
int usage(FILE* to, int code) {
    std::fprintf(to, kUsage, programName.c_str());
    return code;
}

// Rebuilds one argument for the line given to runCommand. An argument with a space and no double
// quote is wrapped in quotes, and an @LIST argument keeps its @ outside them: my list becomes "my
// list" and @my list becomes @"my list". An argument that already holds a quote is passed as it
// stands.
std::string quoteIfNeeded(const std::string& a) {
    if (a.find(' ') == std::string::npos || a.find('"') != std::string::npos) return a;
    if (a[0] == '@') return "@\"" + a.substr(1) + "\"";
    return "\"" + a + "\"";
}

// a and u are handed whole to lha::runCommand as one line, argv[1] onward. The report's code is
// cut to eight bits, which is what an exit status can hold. Skipped files are listed only when the
// run failed.
int pack(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + quoteIfNeeded(argv[i]);
    lha::PackReport r = lha::runCommand(line);
    if (r.ok())
        std::printf("%s\n", r.message.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), r.message.c_str());
    if (!r.ok())
        for (const auto& s : r.skipped)
            std::fprintf(stderr, "  %s: %s\n", s.path.c_str(), s.why.c_str());
    return r.code & 0xFF;
}

// The switches, archives and patterns of a reading command. parse sizes used to match patterns,
// and selects fills it in as entries are read.
struct Options {
    char command = 0;
    bool fold = false, force = false, utc = false;
    const char* dir = nullptr;
    std::vector<std::string> archives, patterns;
    std::vector<bool> used;  // per pattern: matched some entry

    // With no patterns every entry is selected. Otherwise every pattern is tried, not just up to
    // the first match. Each pattern that matches anything is therefore marked used and is not
    // later reported as matching nothing.
    bool selects(const std::string& path) {
        if (patterns.empty()) return true;
        bool any = false;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (lha::patternSelects(patterns[i], path, fold)) used[i] = any = true;
        return any;
    }
};

// Compares the last four characters, with ASCII letters folded to lower case: "DATA.LZH" and
// "x.lha" count, while "lzh" is too short.
bool looksLikeArchive(const std::string& a) {
    if (a.size() < 4) return false;
    std::string ext = a.substr(a.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext == ".lzh" || ext == ".lha";
}

// Options anywhere before "--"; the first other argument is an archive, and so is each
// following one that ends in .lzh or .lha; the rest (and all after "--") are patterns.
bool parse(int argc, char** argv, Options& o) {
    // main calls readCommand only when argv[1] is l, v, t, x or p, so its first character is the
    // command.
    o.command = argv[1][0];
    bool patternsOnly = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (!patternsOnly && a == "--") {
            patternsOnly = true;
        } else if (!patternsOnly && a == "-i") {
            o.fold = true;
        } else if (!patternsOnly && a == "-f" && o.command == 'x') {
            o.force = true;
        } else if (!patternsOnly && a == "--utc" && (o.command == 'l' || o.command == 'v')) {
            o.utc = true;
        } else if (!patternsOnly && a == "-w" && o.command == 'x') {
            // -w needs a following argument; without one parse fails and usage is printed.
            if (++i >= argc) return false;
            o.dir = argv[i];
        } else if (!patternsOnly && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", programName.c_str(), a.c_str());
            return false;
        } else if (!patternsOnly &&
                   (o.archives.empty() || (o.patterns.empty() && looksLikeArchive(a)))) {
            o.archives.push_back(a);
        } else {
            o.patterns.push_back(a);
        }
    }
    // One used flag per pattern, all unset until some entry matches.
    o.used.assign(o.patterns.size(), false);
    // Stored paths are relative and never hold "." or "..": such a "pattern" is a folder
    // meant as the target (the older form "x ARCHIVE FOLDER"); refused before anything is
    // written, rather than extracting into the current folder.
    for (const auto& p : o.patterns)
        if (p[0] == '/' || p == "." || p == ".." || p.rfind("./", 0) == 0 ||
            p.rfind("../", 0) == 0) {
            std::fprintf(stderr,
                         "%s: %s: stored paths are relative; to extract below a folder, give "
                         "-w FOLDER\n",
                         programName.c_str(), lha::escapeControls(p).c_str());
            return false;
        }
    // Fails when no archive was named, for example when every name follows "--".
    return !o.archives.empty();
}

void listEntry(const lha::EntryHeader& h, const Options& o) {
    char when[48];
    const std::time_t t = static_cast<std::time_t>(h.mtime);
    std::tm tm{};
    // Time is shown in UTC with --utc and in local time otherwise. When the time cannot be
    // converted or formatted, it is shown as "@" followed by the raw seconds.
    const bool ok = o.utc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    if (!ok ||
        std::strftime(when, sizeof when,
                      o.command == 'v' ? "%Y-%m-%d %H:%M:%S %z" : "%Y-%m-%d %H:%M:%S", &tm) == 0)
        std::snprintf(when, sizeof when, "@%" PRId64, h.mtime);
    // Packed size as a percentage of the original: 1000 bytes packed to 250 shows 25.0%. An empty
    // original shows 100.0% instead of dividing by zero.
    const double ratio =
        h.originalSize ? 100.0 * static_cast<double>(h.compressedSize) / h.originalSize : 100.0;
    // The stored path is passed through escapeControls before printing, and folders get a trailing
    // '/'.
    const std::string name = lha::escapeControls(h.path) + (h.isDirectory ? "/" : "");
    // v adds the header level and the OS byte. The OS byte is shown as a character only when it is
    // printable ASCII other than space, and as '?' otherwise.
    if (o.command == 'v')
        std::printf("%s %12" PRIu64 " %12" PRIu64 " %6.1f%% %s %04X %d %c %s\n", h.methodId.c_str(),
                    h.originalSize, h.compressedSize, ratio, when, h.crc, h.level,
                    h.os >= 0x21 && h.os < 0x7F ? h.os : '?', name.c_str());
    else
        std::printf("%s %12" PRIu64 " %12" PRIu64 " %6.1f%% %s %04X %s\n", h.methodId.c_str(),
                    h.originalSize, h.compressedSize, ratio, when, h.crc, name.c_str());
}

// One archive for l, v, t, p or x; returns its status (0, 4 or 5; x: its extractor's).
int walk(const std::string& archive, Options& o, lha::SafeExtractor* x) {
    const std::string shown = lha::escapeControls(archive);
    const char* prog = programName.c_str();
    // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat below then refuses anything that
    // is not a regular file. An archive that cannot be opened counts as damaged or unreadable.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", prog, shown.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return lha::kExtractDamaged;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: %s: not a regular file\n", prog, shown.c_str());
        std::fclose(f);
        return lha::kExtractDamaged;
    }
    lha::FileSource src(f);
    lha::ArchiveReader reader(src);
    lha::EntryHeader h;
    lha::ReadStatus s;
    int count = 0, broken = 0, status = 0;
    std::uint64_t in = 0, out = 0;
    const bool listing = o.command == 'l' || o.command == 'v';
    // With several archives, each listing is headed by its name. The time column is 25 wide for v,
    // whose time carries a zone offset, and 19 wide otherwise.
    if (listing && o.archives.size() > 1) std::printf("%s:\n", shown.c_str());
    if (listing)
        std::printf("method     original       packed  ratio %-*s CRC  %sname\n",
                    o.command == 'v' ? 25 : 19, o.utc ? "time (UTC)" : "time",
                    o.command == 'v' ? "L OS " : "");
    lha::FdSink stdoutSink(1);
    // Unselected entries are passed over without being extracted. count and the size totals cover
    // selected entries only.
    while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
        if (!o.selects(h.path)) continue;
        ++count;
        in += h.originalSize;
        out += h.compressedSize;
        if (listing) {
            listEntry(h, o);
            continue;
        }
        if (o.command == 'x') {
            x->entry(reader, h);
            continue;
        }
        // What remains here is t and p. Folders have no bytes. t decodes into a sink that keeps
        // nothing, while p writes the bytes to stdout.
        if (h.isDirectory) continue;
        lha::NullSink none;
        lha::ByteSink& sink = o.command == 'p' ? static_cast<lha::ByteSink&>(stdoutSink) : none;
        const lha::ReadStatus r = reader.extract(sink);
        if (r == lha::ReadStatus::Entry) continue;
        // A failed write to stdout ends the walk at once with cannot-write, before the entry would
        // be counted as broken.
        if (stdoutSink.err) {
            std::fprintf(stderr, "%s: cannot write to stdout: %s\n", prog,
                         std::strerror(stdoutSink.err));
            std::fclose(f);
            return lha::kExtractCannotWrite;
        }
        ++broken;
        const std::string name = lha::escapeControls(h.path);
        if (r == lha::ReadStatus::Unsupported)
            std::fprintf(stderr, "%s: %s: %s: method %s not supported\n", prog, shown.c_str(),
                         name.c_str(), h.methodId.c_str());
        else
            std::fprintf(stderr, "%s: %s: broken entry %s: %s\n", prog, shown.c_str(), name.c_str(),
                         reader.lastError().c_str());
        if (o.command == 'p') break;  // what follows on stdout would be misplaced
    }
    std::fclose(f);
    // The loop also ends with s still Entry when p breaks on a broken entry. Any status other than
    // Entry or End means the archive could not be read past count entries.
    if (s != lha::ReadStatus::End && s != lha::ReadStatus::Entry) {
        std::fprintf(stderr, "%s: %s: damaged after %d entries: %s\n", prog, shown.c_str(), count,
                     reader.lastError().c_str());
        status = lha::kExtractDamaged;
    } else if (broken) {
        status = lha::kExtractDamaged;
    }
    // Totals are printed for l and v. For t, success is printed only when no entry was broken and
    // the archive was read to its end.
    if (listing)
        std::printf("%d entries, %" PRIu64 " bytes, %" PRIu64 " packed\n", count, in, out);
    else if (o.command == 't' && status == 0)
        std::printf("%s: %d entries, all CRCs OK\n", shown.c_str(), count);
    return status;
}

int readCommand(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage(stderr, 1);
    int rootFd = -1;
    std::string shownRoot = o.dir ? o.dir : ".";
    if (o.command == 'x') {
        // mkdir's result is not checked: an existing folder is fine, and any other failure shows
        // up when the folder is opened.
        if (o.dir) ::mkdir(o.dir, 0777);
        rootFd = ::open(shownRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) {
            std::fprintf(stderr, "%s: cannot open folder %s: %s\n", programName.c_str(),
                         lha::escapeControls(shownRoot).c_str(), std::strerror(errno));
            return lha::kExtractCannotWrite;
        }
    }
    // The extractor is built for every command but used only by x; rootFd stays -1 otherwise. Its
    // messages get the program name, and a refusal to overwrite gets the -f hint.
    lha::SafeExtractor x(
        rootFd, o.dir ? shownRoot : std::string("."), o.force, [](const std::string& m) {
            std::fprintf(stderr, "%s: %s%s\n", programName.c_str(), m.c_str(),
                         m.find("not overwritten") != std::string::npos ? " (-f overwrites)" : "");
        });
    int status = 0;
    // Every archive is walked even after one fails, and the first non-zero status is kept.
    for (const auto& a : o.archives) {
        const int s = walk(a, o, &x);
        if (status == 0) status = s;
    }
    if (rootFd >= 0) ::close(rootFd);
    // The extractor's result counts only when every walk succeeded.
    if (status == 0) status = x.result();
    // Each pattern that matched nothing is reported, but its status 1 replaces only a success.
    for (std::size_t i = 0; i < o.patterns.size(); ++i) {
        if (o.used[i]) continue;
        std::fprintf(stderr, "%s: no entry matches %s\n", programName.c_str(),
                     lha::escapeControls(o.patterns[i]).c_str());
        if (status == 0) status = kNotFound;
    }
    // Output still buffered for stdout is flushed here. A write error, such as a closed pipe with
    // SIGPIPE ignored, then becomes cannot-write instead of passing unnoticed.
    if (std::fflush(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "%s: cannot write to stdout: %s\n", programName.c_str(),
                     std::strerror(errno));
        status = lha::kExtractCannotWrite;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on stdout is a write error to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    // The program name is argv[0] without its folders: /usr/bin/tarnwick-lzh gives tarnwick-lzh.
    // An empty or missing argv[0] keeps the default.
    if (argc >= 1 && argv[0] && *argv[0]) {
        programName = argv[0];
        const auto slash = programName.rfind('/');
        if (slash != std::string::npos) programName.erase(0, slash + 1);
    }
    // With no command, cmd is empty and falls through to usage with status 1.
    const std::string cmd = argc >= 2 ? argv[1] : "";
    if (cmd == "--help" || cmd == "-h") return usage(stdout, 0);
    if (cmd == "--version") {
        std::printf("%s (Tarnwick) %s\n", programName.c_str(), TARNWICK_VERSION);
        return 0;
    }
    // Packing needs at least the command and two more arguments. Upper-case A and U are accepted
    // too and passed on as given.
    if (cmd == "a" || cmd == "u" || cmd == "A" || cmd == "U")
        return argc < 4 ? usage(stderr, 1) : pack(argc, argv);
    if (cmd == "l" || cmd == "v" || cmd == "t" || cmd == "x" || cmd == "p")
        return readCommand(argc, argv);
    return usage(stderr, 1);
}
