// Unlha: command line -> list file -> items on disk -> packer. Every failure maps to one of
// the codes in unlha.h; the report text goes to the caller's buffer when one is given.
#include "platform/lha/unlha.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/lha/command_line.h"
#include "platform/lha/cp932.h"
#include "platform/lha/list_file.h"
#include "platform/lha/packer.h"

namespace lha {
namespace {

void report(char* output, std::uint32_t size, const std::string& utf8) {
    if (!output || size == 0) return;
    std::string text = utf8ToCp932(utf8).value_or(utf8);
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
}

bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    out = ss.str();
    return true;
}

}  // namespace

int Unlha(void* /*owner*/, const char* commandLine, char* output, std::uint32_t outputSize) {
    auto done = [&](int code, const std::string& text) {
        report(output, outputSize, text);
        return code;
    };
    if (!commandLine) return done(kUnlhaBadCommandLine, "no command line");
    auto utf8 = cp932ToUtf8(commandLine);
    if (!utf8) return done(kUnlhaBadCommandLine, "command line is not CP932 text");
    std::string error;
    auto cl = parseCommandLine(*utf8, &error);
    if (!cl) return done(kUnlhaBadCommandLine, "bad command line: " + error);

    std::string listText;
    if (!readWhole(cl->listFile, listText))
        return done(kUnlhaListUnreadable, "cannot read " + cl->listFile);
    auto lines = parseListFile(listText, &error);
    if (!lines) return done(kUnlhaListUnreadable, "bad list file: " + error);
    std::vector<SourceItem> items;
    if (collectItems(*lines, items, &error) != CollectStatus::Ok)
        return done(kUnlhaFileUnreadable, error);
    if (std::none_of(items.begin(), items.end(),
                     [](const SourceItem& i) { return !i.isDirectory; }))
        return done(kUnlhaNothingToPack, "nothing to pack: the list selects no file");

    PackOptions opt;
    opt.update = cl->command == 'u';
    PackReport r = packArchive(cl->archive, items, opt);
    if (r.code != 0) return done(r.code, r.message);
    std::ostringstream ss;
    ss << cl->archive << ": " << r.filesWritten << " files, " << r.foldersWritten
       << " folders written";
    if (opt.update) ss << ", " << r.entriesKept << " entries kept";
    if (!r.message.empty()) ss << " (" << r.message << ")";
    return done(kUnlhaOk, ss.str());
}

}  // namespace lha
