/*
 * Parses a list file, matches names against wildcards and splits lines into words. parseListFile
 * takes each line through decoding, splitWords, slashes and cleanRelative. Per line it builds a
 * base folder, '|' filters and relative paths. A leading UTF-8 byte order mark means every line
 * must be UTF-8; otherwise each line is decoded from CP932. matchesFilter stands apart from the
 * parser.
 */
#include "platform/lha/list_file.h"

#include <algorithm>

#include "platform/lha/cp932.h"

namespace lha {
namespace {

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// "a//b/" -> "a/b"; nullopt for absolute paths and ".." components.
std::optional<std::string> cleanRelative(const std::string& path) {
    // The loop runs to i == size so the last component is flushed like one ended by '/'. Example:
    // "./a//b/" gives components ".", "a", "", "b", "" and returns "a/b".
    if (!path.empty() && path[0] == '/') return std::nullopt;
    std::string out, comp;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            comp += path[i];
            continue;
        }
        if (comp == "..") return std::nullopt;
        if (!comp.empty() && comp != ".") out += (out.empty() ? "" : "/") + comp;
        comp.clear();
    }
    return out;
}

// Only ASCII letters fold, so the bytes of multibyte UTF-8 characters compare exactly.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool matchesFilter(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point for the last '*'.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    // '?' matches one byte, not one character. Trace "a*c" against "abbc": 'a' matches, '*'
    // records starP 1, starN 1. Two mismatches each retry the star one byte further, then 'c'
    // matches.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++n, ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars were skipped above, so "abc*" matches "abc".
    return p == pattern.size();
}

std::optional<std::vector<ListLine>> parseListFile(std::string_view text, std::string* error) {
    std::vector<ListLine> lines;
    const bool utf8 = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (utf8) text.remove_prefix(3);
    std::size_t start = 0;
    int number = 0;
    // The number reported is 1-based and counts every line, blank ones included.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        // Without a final newline, start passes text.size() and the loop ends; a final newline
        // adds no empty line.
        start = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto decoded = utf8 ? (isUtf8(raw) ? std::optional<std::string>(raw) : std::nullopt)
                            : cp932ToUtf8(raw);
        if (!decoded) return fail(utf8 ? "not UTF-8 text" : "not CP932 text");
        std::vector<Word> tokens;
        if (!splitWords(*decoded, tokens)) return fail("quote not closed");
        // Blank or whitespace-only lines are skipped but still counted.
        if (tokens.empty()) continue;
        ListLine line;
        line.base = slashes(tokens[0].text);
        if (line.base.empty()) return fail("empty base folder");
        bool anyPath = false;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const Word& t = tokens[i];
            // A filter is recognised after quotes are removed, so a quoted "|*.txt" is still a
            // filter.
            if (!t.text.empty() && t.text[0] == '|') {
                line.filters.push_back(t.text.substr(1));
            } else if (!t.quoted && !t.text.empty() && t.text[0] == '-') {
                continue;  // per-line switch
            } else {
                auto rel = cleanRelative(slashes(t.text));
                if (!rel) return fail("path leaves its base folder: " + t.text);
                line.paths.push_back(*rel);
                anyPath = true;
            }
        }
        // A line naming no path still gets one empty path, so every ListLine has at least one.
        if (!anyPath) line.paths.push_back(std::string());
        lines.push_back(std::move(line));
    }
    return lines;
}

// Quotes may sit inside a word and their text joins it: a"b c"d yields one quoted word "ab cd". On
// an unclosed quote the words already pushed stay in out.
bool splitWords(std::string_view s, std::vector<Word>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        Word w;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
            if (s[i] == '"') {
                const std::size_t close = s.find('"', i + 1);
                if (close == std::string_view::npos) return false;
                w.text.append(s.substr(i + 1, close - i - 1));
                w.quoted = true;
                i = close + 1;
            } else {
                w.text += s[i++];
            }
        }
        out.push_back(std::move(w));
    }
    return true;
}

}  // namespace lha
