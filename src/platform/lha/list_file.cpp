#include "platform/lha/list_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "platform/lha/cp932.h"

namespace fs = std::filesystem;

namespace lha {
namespace {

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// "a//b/" -> "a/b"; nullopt for absolute paths and ".." components.
std::optional<std::string> cleanRelative(const std::string& path) {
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

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Walker {
    const ListLine& line;
    std::vector<SourceItem>& out;
    std::unordered_set<std::string>& seen;
    std::set<std::pair<dev_t, ino_t>> walked;
    std::string* error;

    bool wanted(const std::string& name) const {
        if (line.filters.empty()) return true;
        return std::any_of(line.filters.begin(), line.filters.end(),
                           [&](const std::string& f) { return matchesFilter(name, f); });
    }
    void add(const std::string& entry, const std::string& disk, const struct stat& st) {
        if (entry.empty() || !seen.insert(entry).second) return;
        out.push_back({entry, disk, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_mtime),
                       S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size)});
    }
    bool walk(const std::string& entry, const std::string& disk, const struct stat& st) {
        if (!walked.insert({st.st_dev, st.st_ino}).second) return true;  // a link back up
        add(entry, disk, st);
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) {
            if (error) *error = "cannot read folder " + disk;
            return false;
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::string childDisk = disk + "/" + name;
            std::string childEntry = entry.empty() ? name : entry + "/" + name;
            struct stat cst;
            if (::stat(childDisk.c_str(), &cst) != 0) continue;  // dangling link: nothing to pack
            if (S_ISDIR(cst.st_mode)) {
                if (!walk(childEntry, childDisk, cst)) return false;
            } else if (S_ISREG(cst.st_mode) && wanted(name)) {
                add(childEntry, childDisk, cst);
            }
        }
        return true;
    }
};

}  // namespace

bool matchesFilter(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point for the last '*'.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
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
    return p == pattern.size();
}

std::optional<std::vector<ListLine>> parseListFile(std::string_view cp932Text, std::string* error) {
    std::vector<ListLine> lines;
    std::size_t start = 0;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (start < cp932Text.size()) {
        std::size_t end = cp932Text.find('\n', start);
        if (end == std::string_view::npos) end = cp932Text.size();
        std::string_view raw = cp932Text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto text = cp932ToUtf8(raw);
        if (!text) return fail("not CP932 text");
        std::vector<Word> tokens;
        if (!splitWords(*text, tokens)) return fail("quote not closed");
        if (tokens.empty()) continue;
        ListLine line;
        line.base = slashes(tokens[0].text);
        if (line.base.empty()) return fail("empty base folder");
        bool anyPath = false;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const Word& t = tokens[i];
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
        if (!anyPath) line.paths.push_back(std::string());
        lines.push_back(std::move(line));
    }
    return lines;
}

CollectStatus collectItems(const std::vector<ListLine>& lines, std::vector<SourceItem>& out,
                           std::string* error) {
    std::unordered_set<std::string> seen;
    for (const auto& line : lines) {
        Walker w{line, out, seen, {}, error};
        std::string base = line.base;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        for (const auto& rel : line.paths) {
            std::string disk = rel.empty() ? base : base + "/" + rel;
            struct stat st;
            if (::stat(disk.c_str(), &st) != 0) {
                if (error) *error = "not found: " + disk;
                return CollectStatus::Missing;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!w.walk(rel, disk, st)) return CollectStatus::Missing;
            } else if (S_ISREG(st.st_mode)) {
                w.add(rel, disk, st);
            } else {
                if (error) *error = "not a file or folder: " + disk;
                return CollectStatus::Missing;
            }
        }
    }
    return CollectStatus::Ok;
}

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
