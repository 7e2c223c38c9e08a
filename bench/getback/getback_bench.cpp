// --check and --find against their limits, in one run (run.sh says what and why).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "getback/get_back.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/unlha.h"
#include "sample.h"

namespace fs = std::filesystem;

namespace {

constexpr int kYears = 10, kFirstYear = 2015, kFilesPerMonth = 6;

// Bytes this process has read through read(2) and the like so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Processor time of all this process's threads so far.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool pack(const fs::path& archive, const fs::path& base, const std::string& rel,
          const std::string& filter) {
    const fs::path list = archive.parent_path() / "bench.lst";
    std::ofstream(list) << "\"" << base.string() << "/\" \"" << rel << "\" \"|" << filter
                        << "\" -x\r\n";
    const std::string line = "a \"" + archive.string() + "\" @\"" + list.string() + "\"";
    lha::PackReport r = lha::runCommand(line);
    fs::remove(list);
    if (!r.ok()) std::fprintf(stderr, "pack %s: %s\n", archive.c_str(), r.message.c_str());
    return r.ok();
}

// Deletes the rows of every table with a 日付 column outside `year`, then compacts.
bool cutToYear(const fs::path& db, const std::string& year) {
    sqlite3* c = nullptr;
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) return sqlite3_close(c), false;
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c,
                       "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p "
                       "WHERE m.type = 'table' AND p.name = '日付'",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    std::string sql = "BEGIN;";
    for (const auto& t : tables)
        sql += "DELETE FROM \"" + t + "\" WHERE 日付 NOT LIKE '" + year + "%';";
    sql += "COMMIT; VACUUM;";
    const bool ok = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(c);
    return ok;
}

// What changes in a year's databases between two passes of that year: `edits` receipts
// corrected (摘要 and 修正日, not their keys), each correction logged in RyoUpLOG; the
// classification database is left alone. The copy is compacted as the pass leaves it.
bool laterPass(const fs::path& main, const fs::path& log, int edits, int pass) {
    sqlite3* c = nullptr;
    if (sqlite3_open(main.c_str(), &c) != SQLITE_OK) return sqlite3_close(c), false;
    const std::string n = std::to_string(edits), p = std::to_string(pass);
    std::string sql = "UPDATE 領収書 SET 摘要 = '訂正 " + p + "', 修正日 = '2026010" + p +
                      "' WHERE rowid IN (SELECT rowid FROM 領収書 ORDER BY (rowid * " + p +
                      " * 7919) % 4999 LIMIT " + n + "); VACUUM;";
    bool ok = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(c);
    if (!ok || sqlite3_open(log.c_str(), &c) != SQLITE_OK) return sqlite3_close(c), false;
    sql =
        "INSERT INTO RyoUpLOG (HenkoYMDhms, 日付, 仕入先名, 金額, 処理区分, 変更内容) "
        "SELECT '2026010" +
        p +
        "' || printf('%06d', rowid), 日付, 仕入先名, 金額, 2, '摘要 訂正' "
        "FROM RyoUpLOG ORDER BY rowid LIMIT " +
        n + "; VACUUM;";
    ok = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(c);
    return ok;
}

// The installation: made once, kept for later runs. Each year was put away by five passes,
// generation 5 the first and 1 the last: between two passes a few receipts of the year were
// corrected (laterPass) and a few scans of December were filed late, so the generations
// differ as they do in practice, while ZNpdfBun.mdb stays the same from pass to pass.
bool make(const fs::path& dir) {
    const fs::path bkup = dir / "DATA/BKUP";
    if (fs::exists(dir / "complete-3")) return true;
    std::fprintf(stderr, "making the installation in %s (once)...\n", dir.c_str());
    fs::remove_all(dir);
    mksample::Options o;
    o.dir = dir;
    o.rows = 50000;
    o.years = kYears;
    o.firstYear = kFirstYear;
    o.pdfsPerMonth = 0;
    std::string error;
    if (!mksample::makeInstallation(o, error)) {
        std::fprintf(stderr, "mksample: %s\n", error.c_str());
        return false;
    }
    std::mt19937_64 rng(7);
    for (int y = kFirstYear; y < kFirstYear + kYears; ++y) {
        const std::string year = std::to_string(y);
        // Scanned receipts: compressed streams, 20-150 KB each; the last pass saw them all.
        std::vector<fs::path> late;
        for (int m = 1; m <= 12; ++m)
            for (int k = 0; k < kFilesPerMonth; ++k) {
                char name[64];
                std::snprintf(name, sizeof name, "%s/B%02d/R%s%02d%02d_%d.pdf", year.c_str(), m,
                              year.c_str(), m, k + 1, k);
                std::string bytes = "%PDF-1.4\n";
                bytes.resize(20000 + rng() % 130000);
                for (std::size_t i = 9; i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng());
                fs::create_directories((dir / "PDF" / name).parent_path());
                std::ofstream(dir / "PDF" / name, std::ios::binary) << bytes;
                if (m == 12) late.push_back(dir / "PDF" / name);
            }
        const fs::path folder = bkup / year;
        fs::create_directories(folder);
        // The three databases cut to the year, as the first pass left them in BKUP.
        const fs::path first = dir / "copy5" / year;
        fs::create_directories(first);
        for (const char* db : {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"}) {
            fs::copy_file(dir / "DATA" / db, first / db, fs::copy_options::overwrite_existing);
            if (!cutToYear(first / db, year)) return false;
        }
        for (int g = 4; g >= 1; --g) {
            const fs::path from = dir / ("copy" + std::to_string(g + 1)) / year,
                           to = dir / ("copy" + std::to_string(g)) / year;
            fs::create_directories(to);
            for (const char* db : {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"})
                fs::copy_file(from / db, to / db, fs::copy_options::overwrite_existing);
            if (!laterPass(to / "ZNpdf.mdb", to / "ZNpdfLog.mdb", 40, 6 - g))
                return std::fprintf(stderr, "cannot change %s\n", to.c_str()), false;
        }
        for (int g = 1; g <= 5; ++g) {
            const std::string k = std::to_string(g);
            if (!pack(folder / ("BKPDF" + year + "_No" + k + ".LZH"), dir / "PDF", year, "*.pdf") ||
                !pack(folder / ("BKDB" + year + "_No" + k + ".LZH"), dir / ("copy" + k), year,
                      "*.mdb"))
                return false;
            fs::remove(late[static_cast<std::size_t>(g - 1)]);  // not there yet a pass before
        }
    }
    std::ofstream(dir / "complete-3") << "ok\n";
    return true;
}

// What `tarnwick-lzh t` does to every archive: decode every entry and check its CRC.
bool decodeAll(const fs::path& bkup) {
    for (const auto& a : getback::findArchives(bkup, std::nullopt)) {
        std::FILE* f = std::fopen(a.path.c_str(), "rb");
        if (!f) return false;
        lha::FileSource src(f);
        lha::ArchiveReader r(src);
        lha::EntryHeader h;
        lha::NullSink sink;
        lha::ReadStatus s;
        bool ok = true;
        while ((s = r.next(h)) == lha::ReadStatus::Entry)
            ok &= r.extract(sink) == lha::ReadStatus::Entry;
        std::fclose(f);
        if (!ok || s != lha::ReadStatus::End) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "tarnwick-getback-bench";
    int profile = 0;                 // --profile N: N checks and nothing else, for a profiler
    getback::CheckOptions profiled;  // --workers N: so many for them
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--profile") == 0)
            profile = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--workers") == 0)
            profiled.workers = static_cast<unsigned>(std::atoi(argv[++i]));
    if (!make(dir)) return 1;
    const fs::path bkup = dir / "DATA/BKUP";
    std::uint64_t total = 0;
    int archives = 0;
    for (const auto& a : getback::findArchives(bkup, std::nullopt))
        total += fs::file_size(a.path), ++archives;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (profile) {
        for (int i = 0; i < profile; ++i)
            (void)getback::check(bkup, std::nullopt, devnull, devnull, profiled);
        return 0;
    }

    // Warm the cache once so both sides read from memory.
    if (!decodeAll(bkup)) return std::fprintf(stderr, "an archive does not decode\n"), 1;

    getback::FindOptions find;
    find.pattern = "*/B03/*";
    find.allGenerations = true;
    std::uint64_t before = bytesRead();
    auto t0 = std::chrono::steady_clock::now();
    const int found = getback::find(bkup, find, devnull, devnull);
    const double findTime = seconds(t0);
    const std::uint64_t findBytes = bytesRead() - before;

    // --check as it runs, and with every database checked even where an identical one was.
    double check = 1e9, checkAll = 1e9, decode = 1e9, cpuCheck = 1e9, cpuAll = 1e9, cpuDecode = 1e9;
    int checked = 0, checkedAll = 0;
    getback::CheckStats stats, statsAll;
    getback::CheckOptions all;
    all.reuseChecks = false;
    all.stats = &statsAll;
    getback::CheckOptions reuse;
    reuse.stats = &stats;
    for (int round = 0; round < 3; ++round) {
        double cpu = cpuSeconds();
        t0 = std::chrono::steady_clock::now();
        decodeAll(bkup);
        decode = std::min(decode, seconds(t0));
        cpuDecode = std::min(cpuDecode, cpuSeconds() - cpu);
        cpu = cpuSeconds();
        t0 = std::chrono::steady_clock::now();
        checked = getback::check(bkup, std::nullopt, devnull, devnull, reuse);
        check = std::min(check, seconds(t0));
        cpuCheck = std::min(cpuCheck, cpuSeconds() - cpu);
        cpu = cpuSeconds();
        t0 = std::chrono::steady_clock::now();
        checkedAll = getback::check(bkup, std::nullopt, devnull, devnull, all);
        checkAll = std::min(checkAll, seconds(t0));
        cpuAll = std::min(cpuAll, cpuSeconds() - cpu);
    }
    std::printf("installation: %d archives, %.1f MB (%d years x 5 generations x 2)\n", archives,
                total / 1e6, kYears);
    std::printf(
        "--find '%s' --all-generations: exit %d, %.3f s, read %.2f MB = %.3f %% of the "
        "archives (goal <= 1 %%)\n",
        find.pattern.c_str(), found, findTime, findBytes / 1e6, 100.0 * findBytes / total);
    std::printf("decoding every archive once: %.2f s (processor %.2f s)\n", decode, cpuDecode);
    std::printf(
        "--check: exit %d, %.2f s (processor %.2f s), %d of %d databases checked (the others "
        "identical to one checked); ratio %.2fx (goal <= 1.2x)\n",
        checked, check, cpuCheck, stats.checked, stats.databases, check / decode);
    std::printf(
        "--check, every database checked: exit %d, %.2f s (processor %.2f s), %d of %d; ratio "
        "%.2fx\n",
        checkedAll, checkAll, cpuAll, statsAll.checked, statsAll.databases, checkAll / decode);
    return 0;
}
