#include "platform/store/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace store {
namespace {

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The INI file of `application`, matched without regard to letter case.
std::optional<std::filesystem::path> findFile(const std::filesystem::path& root,
                                              const std::string& application) {
    const auto exact = root / (application + ".ini");
    std::error_code ec;
    if (std::filesystem::is_regular_file(exact, ec)) return exact;
    const std::string wanted = lowerAscii(application + ".ini");
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (lowerAscii(entry.path().filename().string()) == wanted && entry.is_regular_file(ec))
            return entry.path();
    }
    return std::nullopt;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path SettingsStore::defaultRoot() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg) / "Fendral";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "Fendral";
}

std::string SettingsStore::read(const std::string& application, const std::string& section,
                                const std::string& key, const std::string& defaultValue) const {
    if (!isPlainName(application)) return defaultValue;
    const auto file = findFile(root_, application);
    if (!file) return defaultValue;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return defaultValue;

    const std::string wantedSection = lowerAscii(section);
    const std::string wantedKey = lowerAscii(key);
    bool inSection = false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 BOM
        first = false;
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            inSection = lowerAscii(trim(t.substr(1, t.size() - 2))) == wantedSection;
            continue;
        }
        if (!inSection) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (lowerAscii(trim(t.substr(0, eq))) == wantedKey) return trim(t.substr(eq + 1));
    }
    return defaultValue;
}

}  // namespace store
