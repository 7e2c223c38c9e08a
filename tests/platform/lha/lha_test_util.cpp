/*
 * Builds the fixtures the archiver tests share: deterministic file contents, shell runs of outside
 * readers, snapshots of directory trees with their times, CP932 list files and calls into Unlha,
 * and hand-made level-2 headers. sampleBytes and databasePages seed a std::mt19937 from the
 * caller, so the same size and seed give the same bytes on every run. writeList writes the
 * response file that unlha then passes after "@", and both go through toCp932. le16 and le32
 * append little-endian integers, which level2 uses to lay out a header before it patches in the
 * header size and CRC.
 */
#include "lha_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/lha/cp932.h"
#include "platform/lha/crc16.h"
#include "platform/lha/unlha.h"

namespace lha_test {

std::string sampleBytes(std::size_t size, std::uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    static const char* words[] = {"receipt ", "supplier ", "amount ", "2024-01-31 ", "total\r\n",
                                  "tax ",     "領収書 ",   "PDF ",    "invoice ",    "customer "};
    // Whole words or bytes are appended until size is reached, and the resize below trims the
    // overshoot, so the last word, even a multibyte one, may be cut short.
    while (out.size() < size) {
        if (text)
            out += words[rng() % 10];
        else
            out += static_cast<char>(rng() & 0xFF);
    }
    out.resize(size);
    return out;
}

std::string databasePages(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* names[] = {"富士商事", "山田電機", "佐藤建設", "東西物産",
                                  "Acme Ltd", "中央印刷", "北斗運輸", "鈴木商店"};
    // Draws from the same generator as the records, so the digits depend on how many numbers were
    // drawn before them.
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    std::string out;
    std::uint32_t key = 100000;
    // Whole 4096-byte pages are built until the output reaches size, and the last page is then cut
    // by the resize. Pages 0 to 23 are table pages, 24 to 47 index pages, and so on.
    for (int page = 0; out.size() < size; ++page) {
        std::string p(4096, '\0');
        const bool index = (page / 24) % 2 == 1;
        p[0] = index ? 0x0A : 0x0D;
        std::size_t at = p.size();
        int cells = 0;
        for (;;) {
            // Gives "2025", a month-like 10 to 12 and a day-like 10 to 27, for example "20251127".
            const std::string day =
                "2025" + std::to_string(10 + rng() % 3) + std::to_string(10 + rng() % 18);
            std::string r;
            if (index) {
                // The key rises by 1 to 7 on each index record, so the keys across all index pages
                // stay ascending.
                key += 1 + rng() % 7;
                r = std::string{'\x03', '\x19', '\x01'} + day + std::to_string(key);
            } else {
                r = std::string{static_cast<char>(0x81),
                                static_cast<char>(rng() & 0x7F),
                                '\x12',
                                '\x29',
                                '\x1D',
                                static_cast<char>(0x15 + rng() % 40)};
                r += day + day + names[rng() % 8] + digits(1 + rng() % 6) + "T10000" + digits(7) +
                     day + digits(6);
            }
            // Stops when the next record, lowered from the end, would leave less than 200 bytes
            // above the pointer array that starts at offset 8 and needs 2 bytes per cell,
            // including this one.
            if (at < r.size() + 8 + 2 * (cells + 1) + 200) break;
            at -= r.size();
            p.replace(at, r.size(), r);
            // Stores the record's offset big-endian in the pointer array. For example, a 60-byte
            // record on an empty page goes to 4096 - 60 = 4036, which is 0x0F then 0xC4.
            p[8 + 2 * cells] = static_cast<char>(at >> 8);
            p[9 + 2 * cells] = static_cast<char>(at & 0xFF);
            ++cells;
        }
        // The number of cells goes big-endian at bytes 3 and 4, after the loop knows it.
        p[3] = static_cast<char>(cells >> 8);
        p[4] = static_cast<char>(cells & 0xFF);
        out += p;
    }
    out.resize(size);
    return out;
}

int run(const std::string& command, std::string* output) {
    // Appending " 2>&1" merges stderr into the pipe, so output gets both streams in the order they
    // arrive.
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (output) *output = text;
    // -1 stands both for a failed popen and for a child that ended without a normal exit, for
    // example by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& program) {
    // Relies on the shell's `command -v`, which exits with 0 only when the name resolves.
    return run("command -v " + program + " >/dev/null") == 0;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and
    // the shell sees one word.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::map<std::string, TreeFile> readTree(const std::filesystem::path& root) {
    std::map<std::string, TreeFile> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Directories and other non-regular entries are left out, so an empty folder leaves no
        // trace in the map.
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        struct stat st;
        ::stat(e.path().c_str(), &st);
        // The key is the path relative to root, and the time is st_mtime in whole seconds.
        out[std::filesystem::relative(e.path(), root).string()] = {
            ss.str(), static_cast<std::int64_t>(st.st_mtime)};
    }
    return out;
}

void setMtime(const std::filesystem::path& file, std::int64_t seconds) {
    // Sets the access time and the modification time to the same value.
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ::utime(file.c_str(), &t);
}

std::string toCp932(const std::string& utf8) {
    // Only for text that CP932 can hold, since value() is taken without a check.
    return lha::utf8ToCp932(utf8).value();
}

int unlha(char command, const std::filesystem::path& archive, const std::filesystem::path& list) {
    // The whole line, paths included, is converted to CP932 before Unlha sees it, and the archive
    // and list paths are double-quoted so spaces survive.
    std::string line = std::string(1, command) + " -a1 -d -x1 -r2 -h2 -jm2 \"" + archive.string() +
                       "\" @\"" + list.string() + "\"";
    return lha::Unlha(nullptr, toCp932(line).c_str(), nullptr, 0);
}

void writeList(const std::filesystem::path& list, const std::filesystem::path& base,
               const std::vector<std::string>& rels, const std::string& filter) {
    std::string text;
    // One CRLF line per folder. For example, base /t/PDF and rel 2024/B01 give "/t/PDF/"
    // "2024/B01" "|*.pdf" -x.
    for (const auto& r : rels)
        text += "\"" + base.string() + "/\" \"" + r + "\" \"|" + filter + "\" -x \r\n";
    std::ofstream(list, std::ios::binary) << toCp932(text);
}

void le16(std::string& b, unsigned v) {
    // Low byte first: le16 with 0x1234 appends 0x34 then 0x12.
    b += static_cast<char>(v & 0xFF), b += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& b, std::uint32_t v) {
    // The low half goes first, so 0x12345678 becomes 78 56 34 12.
    le16(b, v & 0xFFFF), le16(b, v >> 16);
}

std::string level2(const std::vector<std::string>& exts, const std::string& data, bool padding,
                   std::uint32_t time) {
    std::string b;
    // Placeholder for the header size, which is known only once the extended headers and padding
    // are in.
    le16(b, 0);
    b += "-lh0-";
    // Packed and original sizes are both the data length, because the data is stored as it is.
    le32(b, static_cast<std::uint32_t>(data.size()));
    le32(b, static_cast<std::uint32_t>(data.size()));
    le32(b, time);
    b += '\x20';
    b += '\x02';
    le16(b, lha::crc16(0, data.data(), data.size()));
    b += 'M';
    // Each size field counts the extended header it announces plus that header's own trailing
    // 2-byte size. One 3-byte extended header gives 5 here, and the header totals 26 + 3 + 2 = 31
    // bytes.
    le16(b, exts.empty() ? 0 : static_cast<unsigned>(exts[0].size() + 2));
    std::size_t crcAt = 0;
    for (std::size_t i = 0; i < exts.size(); ++i) {
        // A type-0x00 header's CRC slot is the two bytes right after its type byte.
        if (exts[i][0] == 0) crcAt = b.size() + 1;
        b += exts[i];
        // After the last extended header a zero size ends the chain.
        le16(b, i + 1 < exts.size() ? static_cast<unsigned>(exts[i + 1].size() + 2) : 0);
    }
    // Padding comes before the size is written, so the size counts it.
    if (padding) b += '\0';
    b[0] = static_cast<char>(b.size() & 0xFF);
    b[1] = static_cast<char>(b.size() >> 8);
    // The CRC covers the whole header as built, size bytes included and the slot's current
    // contents too, so it has to come after the size is patched in.
    if (crcAt) {
        const std::uint16_t c = lha::crc16(0, b.data(), b.size());
        b[crcAt] = static_cast<char>(c & 0xFF);
        b[crcAt + 1] = static_cast<char>(c >> 8);
    }
    return b + data;
}

std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // Names only, one level deep, and sorted by bytes so results don't depend on directory order.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lha_test
