#include "lha_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/lha/cp932.h"
#include "platform/lha/unlha.h"

namespace lha_test {

std::string sampleBytes(std::size_t size, std::uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    static const char* words[] = {"receipt ", "supplier ", "amount ", "2024-01-31 ", "total\r\n",
                                  "tax ",     "領収書 ",   "PDF ",    "invoice ",    "customer "};
    while (out.size() < size) {
        if (text)
            out += words[rng() % 10];
        else
            out += static_cast<char>(rng() & 0xFF);
    }
    out.resize(size);
    return out;
}

int run(const std::string& command, std::string* output) {
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& program) {
    return run("command -v " + program + " >/dev/null") == 0;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::map<std::string, TreeFile> readTree(const std::filesystem::path& root) {
    std::map<std::string, TreeFile> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        struct stat st;
        ::stat(e.path().c_str(), &st);
        out[std::filesystem::relative(e.path(), root).string()] = {
            ss.str(), static_cast<std::int64_t>(st.st_mtime)};
    }
    return out;
}

void setMtime(const std::filesystem::path& file, std::int64_t seconds) {
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ::utime(file.c_str(), &t);
}

std::string toCp932(const std::string& utf8) {
    return lha::utf8ToCp932(utf8).value();
}

int unlha(char command, const std::filesystem::path& archive, const std::filesystem::path& list) {
    std::string line = std::string(1, command) + " -a1 -d -x1 -r2 -h2 -jm2 \"" + archive.string() +
                       "\" @\"" + list.string() + "\"";
    return lha::Unlha(nullptr, toCp932(line).c_str(), nullptr, 0);
}

void writeList(const std::filesystem::path& list, const std::filesystem::path& base,
               const std::vector<std::string>& rels, const std::string& filter) {
    std::string text;
    for (const auto& r : rels)
        text += "\"" + base.string() + "/\" \"" + r + "\" \"|" + filter + "\" -x \r\n";
    std::ofstream(list, std::ios::binary) << toCp932(text);
}

}  // namespace lha_test
