// runCommand: command line -> list file -> items on disk -> packer. Every failure maps to
// one of the codes in unlha.h with a message naming the path and the system's reason.
// Unlha and UnlhaU8 wrap it for the system's C-style call.
#include "platform/lha/unlha.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/lha/command_line.h"
#include "platform/lha/cp932.h"
#include "platform/lha/packer.h"

namespace lha {
namespace {

// A year's list is a few lines; anything near this is not a list the system wrote.
constexpr std::size_t kMaxListFile = 1u << 20;

void report(char* output, std::uint32_t size, const std::string& text) {
    if (!output || size == 0) return;
    // At most size-1 bytes are copied, then a zero: with size 4, "no command line" becomes "no ".
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
}

// Reads the list file: a regular file (a FIFO or device named after '@' must not block or
// feed the archiver without end) of bounded size.
bool readList(const std::string& path, std::string& out, std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the list " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = "cannot read the list " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "the list " + path + " is not a regular file";
        ok = false;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxListFile) {
        error = "the list " + path + " is larger than 1 MiB";
        ok = false;
    }
    char buf[65536];
    // The loop runs only when the checks passed; the descriptor is closed on every path.
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the list " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (out.size() + static_cast<std::size_t>(n) > kMaxListFile) {
            error = "the list " + path + " is larger than 1 MiB";
            ok = false;
        } else {
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// TooLarge and NotStorable mean the format cannot hold the item; every other status counts as
// unreadable.
int codeOf(CollectStatus s) {
    switch (s) {
        case CollectStatus::TooLarge:
        case CollectStatus::NotStorable:
            return kUnlhaNameNotStorable;
        default:
            return kUnlhaFileUnreadable;
    }
}

// For example "x.lzh: 3 files, 1 folders written; 1 passed over", then one indented line "path:
// why" for each skipped item.
std::string summary(const PackReport& r, bool update) {
    std::ostringstream ss;
    ss << r.archive << ": " << r.filesWritten << " files, " << r.foldersWritten
       << " folders written";
    if (update) ss << ", " << r.entriesKept << " entries kept";
    if (!r.message.empty()) ss << " (" << r.message << ")";
    if (!r.skipped.empty()) ss << "; " << r.skipped.size() << " passed over";
    for (const auto& s : r.skipped) ss << "\n  " << s.path << ": " << s.why;
    return ss.str();
}

}  // namespace

PackReport runCommand(std::string_view utf8CommandLine, const RunOptions& options) {
    PackReport r;
    // Stores the code and reason in r and returns a copy, so the archive name set on r later goes
    // into later failures.
    auto fail = [&](int code, std::string why) {
        r.code = code;
        r.message = std::move(why);
        return r;
    };
    if (!isUtf8(utf8CommandLine)) return fail(kUnlhaBadCommandLine, "command line is not UTF-8");
    std::string error;
    auto cl = parseCommandLine(utf8CommandLine, &error);
    if (!cl) return fail(kUnlhaBadCommandLine, "bad command line: " + error);
    r.archive = cl->archive;

    std::string listText;
    if (!readList(cl->listFile, listText, error)) return fail(kUnlhaListUnreadable, error);
    auto lines = parseListFile(listText, &error);
    if (!lines) return fail(kUnlhaListUnreadable, "bad list " + cl->listFile + ": " + error);
    std::vector<SourceItem> items;
    std::vector<Skipped> skipped;
    if (CollectStatus s = collectItems(*lines, items, &error, &skipped); s != CollectStatus::Ok)
        return fail(codeOf(s), error);
    // Folders alone do not count: a list without a file is refused before the archive is touched,
    // but the listing's skipped items are still reported.
    if (std::none_of(items.begin(), items.end(),
                     [](const SourceItem& i) { return !i.isDirectory; })) {
        r.skipped = std::move(skipped);
        return fail(kUnlhaNothingToPack, "nothing to pack: the list selects no file");
    }

    PackOptions opt;
    opt.update = cl->command == 'u';
    opt.threads = options.threads;
    opt.fileSystem = options.fileSystem;
    opt.archiveMode = options.archiveMode;
    opt.progress = options.progress;
    opt.cancel = options.cancel;
    // The packer's report replaces r. The archive name is set again, and the listing's skips are
    // put before those of the pack.
    PackReport packed = packArchive(cl->archive, items, opt);
    packed.archive = cl->archive;
    skipped.insert(skipped.end(), packed.skipped.begin(), packed.skipped.end());
    packed.skipped = std::move(skipped);
    // On failure the packer's own message is kept as it is.
    if (packed.ok()) packed.message = summary(packed, opt.update);
    return packed;
}

int UnlhaU8(void* /*owner*/, const char* utf8CommandLine, char* output, std::uint32_t outputSize) {
    if (!utf8CommandLine) {
        report(output, outputSize, "no command line");
        return kUnlhaBadCommandLine;
    }
    // The default options apply: the real file system, two threads, no progress calls and no
    // cancel flag.
    PackReport r = runCommand(utf8CommandLine);
    report(output, outputSize, r.message);
    return r.code;
}

int Unlha(void* /*owner*/, const char* commandLine, char* output, std::uint32_t outputSize) {
    auto cp932Report = [&](const std::string& utf8) {
        // When the report cannot be put in CP932, its UTF-8 bytes are passed on unchanged.
        report(output, outputSize, utf8ToCp932(utf8).value_or(utf8));
    };
    if (!commandLine) {
        cp932Report("no command line");
        return kUnlhaBadCommandLine;
    }
    // The command line goes to UTF-8 before parsing; runCommand then checks that form again.
    auto utf8 = cp932ToUtf8(commandLine);
    if (!utf8) {
        cp932Report("command line is not CP932 text");
        return kUnlhaBadCommandLine;
    }
    PackReport r = runCommand(*utf8);
    cp932Report(r.message);
    return r.code;
}

}  // namespace lha
