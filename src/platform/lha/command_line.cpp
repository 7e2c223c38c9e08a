/*
 * Splits a UTF-8 command line into words and reads the first as a one-letter command, 'a' or 'u'
 * in either case. The other words are read in order: an unquoted word starting with '-' must be
 * one of a fixed set of switches, a word starting with '@' names the response file, and the first
 * plain word names the archive. Both paths get '/' separators. Any fault gives nullopt, with the
 * reason written to `error` when it is non-null.
 */
#include "platform/lha/command_line.h"

#include "platform/lha/list_file.h"

#include <algorithm>
#include <array>
#include <vector>

namespace lha {
namespace {

// Takes the word by value, so lowercasing leaves the caller's text as it was; "-JM1" matches
// "-jm1".
bool knownSwitch(std::string sw) {
    std::transform(sw.begin(), sw.end(), sw.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array<const char*, 17> known = {"-a",  "-a0", "-a1",  "-d",   "-x",  "-x0",
                                                      "-x1", "-r0", "-r1",  "-r2",  "-h0", "-h1",
                                                      "-h2", "-jm", "-jm0", "-jm1", "-jm2"};
    return std::find(known.begin(), known.end(), sw) != known.end();
}

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

std::optional<CommandLine> parseCommandLine(std::string_view utf8, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::vector<Word> args;
    if (!splitWords(utf8, args)) return fail("quote not closed");
    if (args.empty()) return fail("empty command line");
    CommandLine cl;
    if (args[0].text.size() != 1 ||
        (std::tolower(args[0].text[0]) != 'a' && std::tolower(args[0].text[0]) != 'u'))
        return fail("unknown command: " + args[0].text);
    cl.command = static_cast<char>(std::tolower(args[0].text[0]));
    for (std::size_t i = 1; i < args.size(); ++i) {
        const Word& a = args[i];
        // Quoted words are never switches, so a quoted path starting with '-' can still name the
        // archive.
        if (!a.quoted && !a.text.empty() && a.text[0] == '-') {
            if (!knownSwitch(a.text)) return fail("unknown switch: " + a.text);
        } else if (!a.text.empty() && a.text[0] == '@') {
            // A second '@' word, or a bare "@", is refused.
            if (!cl.listFile.empty() || a.text.size() < 2)
                return fail("bad response file argument");
            cl.listFile = slashes(a.text.substr(1));
        } else if (cl.archive.empty() && cl.listFile.empty()) {
            // Reached only while neither path is set, so the archive must come before the '@'
            // word; a plain word after it fails below.
            if (a.text.empty()) return fail("empty archive name");
            cl.archive = slashes(a.text);
        } else {
            return fail("unexpected argument: " + a.text);
        }
    }
    if (cl.archive.empty()) return fail("no archive named");
    if (cl.listFile.empty()) return fail("no response file named");
    return cl;
}

}  // namespace lha
