/*
 * Reads the product's settings from INI files, searching the user's folder first and then each
 * site folder. filesOf finds, parses and caches each matching file of an application once, in root
 * order, keyed by the lower-cased name. read and sourceOf then take the first parsed file whose
 * map holds the lower-cased (section, key). Parsing decodes the bytes to UTF-8, drops comments and
 * blank lines, and reports the first problem met, which the store keeps in problem_ alongside a
 * missing user folder.
 */
#include "platform/store/settings_store.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace store {

namespace {

namespace sfs = std::filesystem;

// Only A to Z are lowered; every other byte, including those of multibyte characters, is kept, so
// non-ASCII names compare byte for byte.
std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); });
    return s;
}

std::string trim(const std::string& s) {
    // A string of blanks only gives an empty result, which the parser treats as a blank line.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool isPlainName(const std::string& name) {
    // Rejecting separators and NUL keeps root / (name + ".ini") from naming a path outside the
    // root.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The INI file of `application` in `root`, matched without regard to letter case.
std::optional<sfs::path> findFile(const sfs::path& root, const std::string& application) {
    const auto exact = root / (application + ".ini");
    std::error_code ec;
    // symlink_status counts a link even when its target is missing; parse then reports that file
    // as unreadable rather than another spelling being tried.
    if (sfs::exists(sfs::symlink_status(exact, ec))) return exact;
    const std::string wanted = lowerAscii(application + ".ini");
    // The error_code overload gives an empty range when the folder cannot be listed, so a missing
    // root yields no file. When several names match regardless of case, the one the directory
    // lists first is taken.
    for (const auto& entry : sfs::directory_iterator(root, ec)) {
        if (lowerAscii(entry.path().filename().string()) == wanted) return entry.path();
    }
    return std::nullopt;
}

bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // All continuation bytes must lie inside the string; a sequence cut off at the end is
        // invalid.
        if (i + more >= s.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, values past U+10FFFF and UTF-16 surrogates are rejected: C3 A9 gives
        // (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so it passes, while C0 80 gives 0 and fails.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// `bytes` in the code set `from` as UTF-8; nullopt when any byte does not convert.
std::optional<std::string> toUtf8(std::string_view bytes, const char* from) {
    iconv_t cd = ::iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // The buffer starts at twice the input plus 16 bytes; each E2BIG doubles it, and `done` is
    // recomputed after every call so the bytes already converted are kept across the resize.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t done = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* to = out.data() + done;
        size_t outLeft = out.size() - done;
        const size_t r = ::iconv(cd, &in, &inLeft, &to, &outLeft);
        done = out.size() - outLeft;
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ, EINVAL: not text of that code set
        break;
    }
    ::iconv_close(cd);
    // On failure the partial output is dropped, so a file is never half decoded.
    if (!ok) return std::nullopt;
    out.resize(done);
    return out;
}

// The file's text as UTF-8: by its byte-order mark, else UTF-8 when valid, else CP932.
std::optional<std::string> decode(const std::string& bytes) {
    const auto starts = [&](std::string_view mark) { return bytes.rfind(mark, 0) == 0; };
    if (starts("\xFF\xFE")) return toUtf8(std::string_view(bytes).substr(2), "UTF-16LE");
    if (starts("\xFE\xFF")) return toUtf8(std::string_view(bytes).substr(2), "UTF-16BE");
    // A UTF-8 mark followed by invalid bytes is not retried as CP932; the file counts as badly
    // encoded.
    if (starts("\xEF\xBB\xBF")) {
        const std::string rest = bytes.substr(3);
        return isUtf8(rest) ? std::optional<std::string>(rest) : std::nullopt;
    }
    if (isUtf8(bytes)) return bytes;
    return toUtf8(bytes, "CP932");
}

bool holdsControl(const std::string& value) {
    // Tab is allowed; any other C0 control byte or DEL marks the value bad. Bytes of 0x80 and
    // above pass, so multibyte text is unaffected.
    return std::any_of(value.begin(), value.end(),
                       [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// Reads and parses one file; a problem leaves `problem` set and the file without values.
SettingsStore::Parsed parse(const sfs::path& file, Problem& problem) {
    SettingsStore::Parsed p;
    p.file = file;
    problem.file = file;
    std::error_code ec;
    const auto status = sfs::status(file, ec);
    // status follows links; a directory reports EISDIR, any other non-regular file such as a pipe
    // EINVAL.
    if (ec || !sfs::is_regular_file(status)) {
        problem.kind = Problem::Kind::Unreadable;
        problem.err = ec ? ec.value() : (sfs::is_directory(status) ? EISDIR : EINVAL);
        return p;
    }
    // A size that cannot be taken is not an error here; the bounded read below still limits the
    // file.
    const std::uintmax_t size = sfs::file_size(file, ec);
    if (!ec && size > SettingsStore::kMaxFileBytes) {
        problem.kind = Problem::Kind::TooBig;
        problem.bytes = size;
        return p;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problem.kind = Problem::Kind::Unreadable;
        // Falls back to EACCES when the failed open left errno at 0.
        problem.err = errno ? errno : EACCES;
        return p;
    }
    // The buffer holds one byte past the limit, so a single read shows whether the file exceeds it
    // without reading further.
    std::string bytes(static_cast<size_t>(SettingsStore::kMaxFileBytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > SettingsStore::kMaxFileBytes) {  // grew since its size was taken
        problem.kind = Problem::Kind::TooBig;
        problem.bytes = bytes.size();
        return p;
    }
    const std::optional<std::string> text = decode(bytes);
    if (!text) {
        problem.kind = Problem::Kind::BadEncoding;
        return p;
    }
    std::istringstream lines(*text);
    std::string line, section;
    // Lines are numbered from 1 so a BadValue problem can name its line; getline splits on LF
    // only, and trim removes the CR of a CR LF end.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a BOM in UTF-16
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        // A header such as "[ Paths ]" becomes "paths"; keys before any header belong to the empty
        // section.
        if (t.front() == '[' && t.back() == ']') {
            section = lowerAscii(trim(t.substr(1, t.size() - 2)));
            continue;
        }
        const auto eq = t.find('=');
        // Lines with no '=' are skipped; the value is everything after the first '=', so "a=b=c"
        // gives key a and value b=c.
        if (eq == std::string::npos) continue;
        const std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        if (holdsControl(value)) {
            problem.kind = Problem::Kind::BadValue;
            problem.line = number;
            problem.key = key;
            // Clearing the values makes the whole file give nothing, so no key of it is read once
            // one is refused.
            p.values.clear();
            return p;
        }
        p.values.emplace(std::make_pair(section, lowerAscii(key)), value);  // first one wins
    }
    return p;
}

}  // namespace

SettingsStore::SettingsStore(sfs::path root, std::vector<sfs::path> siteRoots)
    : root_(std::move(root)), siteRoots_(std::move(siteRoots)) {
    // This problem is never replaced, since filesOf records a file problem only while none is set.
    if (root_.empty()) problem_.kind = Problem::Kind::NoUserFolder;
}

sfs::path SettingsStore::defaultRoot() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when absolute; HOME only has to be non-empty.
    if (xdg && *xdg == '/') return sfs::path(xdg) / "Fendral";
    const char* home = std::getenv("HOME");
    if (home && *home) return sfs::path(home) / ".config" / "Fendral";
    return {};
}

std::vector<sfs::path> SettingsStore::siteRoots() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    std::vector<sfs::path> roots;
    std::istringstream in(list);
    // Empty and relative entries are dropped: "/etc/xdg::conf:/opt/x" gives /etc/xdg/Fendral and
    // /opt/x/Fendral.
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty() && folder[0] == '/') roots.push_back(sfs::path(folder) / "Fendral");
    return roots;
}

std::vector<sfs::path> SettingsStore::roots() const {
    std::vector<sfs::path> all;
    // The user's folder comes first, which is what lets a user's key override the site's.
    if (!root_.empty()) all.push_back(root_);
    all.insert(all.end(), siteRoots_.begin(), siteRoots_.end());
    return all;
}

const std::vector<SettingsStore::Parsed>& SettingsStore::filesOf(
    const std::string& application) const {
    const std::string name = lowerAscii(application);
    // Keyed by the lowered name, so "App" and "app" share one search; an application with no file
    // is cached as an empty list and not searched again.
    if (auto found = cache_.find(name); found != cache_.end()) return found->second;
    // References into std::map stay valid while the vector is filled; a file with a problem is
    // still stored, holding no values.
    std::vector<Parsed>& files = cache_[name];
    for (const sfs::path& root : roots()) {
        const auto file = findFile(root, application);
        if (!file) continue;
        Problem problem;
        files.push_back(parse(*file, problem));
        // Only the first problem across all applications and files is kept.
        if (problem && !problem_) problem_ = problem;
    }
    return files;
}

std::string SettingsStore::read(const std::string& application, const std::string& section,
                                const std::string& key, const std::string& defaultValue) const {
    if (!isPlainName(application)) return defaultValue;
    const auto wanted = std::make_pair(lowerAscii(section), lowerAscii(key));
    // Files are tried in root order and the first holding the pair wins.
    for (const Parsed& file : filesOf(application))
        if (auto v = file.values.find(wanted); v != file.values.end()) return v->second;
    return defaultValue;
}

sfs::path SettingsStore::sourceOf(const std::string& application, const std::string& section,
                                  const std::string& key) const {
    if (!isPlainName(application)) return {};
    const auto wanted = std::make_pair(lowerAscii(section), lowerAscii(key));
    for (const Parsed& file : filesOf(application))
        if (file.values.count(wanted)) return file.file;
    return {};
}

}  // namespace store
