#pragma once
// Helpers for the archiver tests: files on disk, running the independent readers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lha_test {

// Deterministic content: text-like when `text`, otherwise pseudo-random bytes.
std::string sampleBytes(std::size_t size, std::uint32_t seed, bool text);
// Deterministic 4 KiB pages shaped like a database copy's: a binary page header and cell
// pointers, free space of zeros, records of dates, names and amounts packed at the end. The
// kind changes every 24 pages (about 100 KB): table pages with whole records, then index
// pages with sorted keys, so the symbols' statistics change within one block of symbols.
std::string databasePages(std::size_t size, std::uint32_t seed);

// Runs a shell command, returns its exit status; stdout+stderr go to `output` if given.
int run(const std::string& command, std::string* output = nullptr);
// True when `program` is found on PATH.
bool haveProgram(const std::string& program);
std::string quote(const std::string& s);

struct TreeFile {
    std::string content;
    std::int64_t mtime = 0;
    bool operator==(const TreeFile&) const = default;
};
// Every regular file below `root`, keyed by its relative path (raw bytes of the name).
std::map<std::string, TreeFile> readTree(const std::filesystem::path& root);
void setMtime(const std::filesystem::path& file, std::int64_t seconds);
// The names in `dir`, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

std::string toCp932(const std::string& utf8);

// Calls Unlha with `a`/`u` + the usual switches on `archive` and `list` (UTF-8 paths).
int unlha(char command, const std::filesystem::path& archive, const std::filesystem::path& list);
// Writes a CP932 list file with one line per folder: "base/" "rel" "|filter" -x
void writeList(const std::filesystem::path& list, const std::filesystem::path& base,
               const std::vector<std::string>& rels, const std::string& filter = "*.pdf");

void le16(std::string& b, unsigned v);
void le32(std::string& b, std::uint32_t v);
// A level-2 header from extended headers given in order (each as type byte + body, without
// its trailing size), then `data` stored (-lh0-) with its CRC; an optional padding byte; the
// header CRC is filled in when one of the extended headers is of type 0x00.
std::string level2(const std::vector<std::string>& exts, const std::string& data, bool padding,
                   std::uint32_t time = 1700000000);

}  // namespace lha_test
