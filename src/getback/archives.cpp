// Checking and searching the archives. Everything here only reads below BKUP: archives
// are opened read-only, databases are checked from copies in memory (or, when too large,
// in a private temporary folder), and only a restore writes, below the folder it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine/backup_layout.h"
#include "getback/database_check.h"
#include "getback/get_back.h"
#include "getback/internal.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/name_match.h"
#include "platform/lha/names.h"
#include "platform/lha/safe_extract.h"

namespace fs = std::filesystem;

namespace getback {
namespace {

// Shifts only ASCII a to z by 32; every other byte, including non-ASCII ones, is kept, so the
// result never depends on the locale.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

// An empty string is false, so a folder with an empty name is never taken for a year.
bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Falls back to "@" and the raw seconds when the time cannot be converted or does not fit the
// 40-byte buffer (strftime then returns 0), so a listing row always gets some text.
std::string localTime(std::int64_t t, const char* format = "%Y-%m-%d %H:%M") {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    char buf[40];
    if (!localtime_r(&tt, &tm) || std::strftime(buf, sizeof buf, format, &tm) == 0)
        return "@" + std::to_string(t);
    return buf;
}

// Needs at least one character before the extension: "a.mdb" and "X.MDB" match, while ".mdb" alone
// does not.
bool isDatabaseName(const std::string& path) {
    const std::string u = upper(path);
    return u.size() > 4 && u.compare(u.size() - 4, 4, ".MDB") == 0;
}

// One archive's row in the check table. Problems found while reading are added at once; in-memory
// database checks wait in pending until settle turns them into problems.
struct CheckRow {
    int entries = 0;
    std::uint64_t bytes = 0;
    std::int64_t written = 0;
    std::vector<std::string> problems;
    // Integrity checks still running: the entry's name and the result to come.
    std::vector<std::pair<std::string, std::shared_future<std::string>>> pending;

    // Blocks on each outstanding check. It must run before problems is read for printing, or a
    // failed integrity check would be missed.
    void settle() {
        for (auto& [shown, result] : pending)
            if (const std::string r = result.get(); r != "ok")
                problems.push_back(shown + ": database integrity check: " + r);
        pending.clear();
    }
    // Polls without blocking; an empty pending list counts as ready.
    bool ready() const {
        return std::all_of(pending.begin(), pending.end(), [](const auto& p) {
            return p.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }
};

// Databases up to `inMemoryLimit` bytes are checked from memory, on the workers while the
// next archives are decoded; larger ones from the temporary folder, in turn.
CheckRow checkOne(const ArchiveFile& a, const TempFolder& temp, DatabaseChecks& checks,
                  std::uint64_t inMemoryLimit) {
    CheckRow row;
    // An empty path marks a generation that findArchives listed only to show a gap below the last
    // one found.
    if (a.path.empty()) {
        row.problems.push_back("missing (a later generation exists)");
        return row;
    }
    OpenArchive f(a.path);
    if (!f.file) {
        row.problems.push_back("cannot open: " + f.error);
        return row;
    }
    struct stat st;
    // Size and time come from the opened file; if fstat fails both stay 0, and the table then
    // shows "-" for the time.
    if (::fstat(::fileno(f.file), &st) == 0) row.bytes = st.st_size, row.written = st.st_mtime;
    lha::FileSource src(f.file);
    lha::ArchiveReader reader(src);
    lha::EntryHeader h;
    lha::ReadStatus s;
    // Every entry is counted, directories included, so the count in "damaged after N entries"
    // matches the archive's own order.
    while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
        ++row.entries;
        const std::string shown = lha::escapeControls(h.path);
        if (h.isDirectory) continue;
        // Other files still pass through extract into a sink that drops their bytes, so extract
        // reports their errors all the same.
        const bool database = a.database && isDatabaseName(h.path);
        const bool inMemory = database && h.originalSize <= inMemoryLimit;
        // A large database cannot be checked without the temporary folder; skip moves past its
        // data so the walk can go on.
        if (database && !inMemory && temp.path().empty()) {
            row.problems.push_back(shown + ": no temporary folder to check the database in");
            (void)reader.skip();
            continue;
        }
        // One file name serves every large database in turn; it is removed after each one below.
        const fs::path copy = temp.path() / "check.db";
        // Opened only for a large database; for any other entry it is null, and the FileSink built
        // over it is never chosen as the sink.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
            database && !inMemory ? std::fopen(copy.c_str(), "wb") : nullptr, &std::fclose);
        if (database && !inMemory && !out) {
            row.problems.push_back(shown +
                                   ": cannot write a temporary copy: " + std::strerror(errno));
            (void)reader.skip();
            continue;
        }
        lha::NullSink none;
        BufferSink memory;
        lha::FileSink toFile(out.get());
        // Given the header's size so the fingerprint covers the stored data only, not the entry's
        // name and time.
        StoredDataHash stored(h.raw.size());
        // The size is the header's and no more than the limit: no regrowth.
        if (inMemory) memory.bytes = checks.buffer(h.originalSize);
        lha::ByteSink& sink = !database  ? static_cast<lha::ByteSink&>(none)
                              : inMemory ? static_cast<lha::ByteSink&>(memory)
                                         : static_cast<lha::ByteSink&>(toFile);
        // The hashing sink is passed only for databases; other entries skip the cost of hashing.
        const lha::ReadStatus r = reader.extract(sink, database ? &stored : nullptr);
        if (r == lha::ReadStatus::Unsupported) {
            row.problems.push_back(shown + ": method " + h.methodId + " not supported");
        } else if (r != lha::ReadStatus::Entry) {
            // Data read to its end (a CRC or size mismatch) lets the walk go on and name
            // every broken entry; anything worse stops it at the next header.
            row.problems.push_back(shown + ": " + reader.lastError());
        } else if (inMemory) {
            // The buffer is handed to the workers; the result arrives later and is collected by
            // settle when the row is printed.
            row.pending.emplace_back(
                shown, checks.inMemory(std::move(memory.bytes),
                                       stored.fingerprint(h.methodId, h.originalSize)));
        } else if (database) {
            // Both the stdio flush and the sink's own write failures are checked: a short copy
            // would be judged as a broken database.
            const bool flushed = std::fflush(out.get()) == 0 && !toFile.failed();
            // Closed before SQLite opens the file by name.
            out.reset();
            const std::string integrity =
                flushed ? checks.file(copy, stored.fingerprint(h.methodId, h.originalSize))
                        : std::string("cannot write a temporary copy");
            if (integrity != "ok")
                row.problems.push_back(shown + ": database integrity check: " + integrity);
        }
        // Runs on every outcome for a large database, including a failed extract, so no copy is
        // left in the temporary folder; resetting an already reset pointer does nothing.
        if (database && !inMemory) {
            out.reset();
            std::error_code ec;
            fs::remove(copy, ec);
        }
    }
    // The closing error is left out when the last problem already quotes the same reader message.
    // For example, a CRC failure inside an entry that also ends the walk is reported once, not
    // twice.
    if (s != lha::ReadStatus::End &&
        (row.problems.empty() || row.problems.back().find(reader.lastError()) == std::string::npos))
        row.problems.push_back("damaged after " + std::to_string(row.entries) +
                               " entries: " + reader.lastError());
    return row;
}

}  // namespace

// Restores the wanted paths of each (year, kind, generation) from the archive that where maps it
// to. Every file is written through one SafeExtractor anchored at an open descriptor of the target
// folder, and the extractor's result becomes the status.
RestoreResult restoreEntries(
    const std::map<std::tuple<int, bool, int>, std::set<std::string>>& wanted,
    const std::map<std::tuple<int, bool, int>, fs::path>& where, const fs::path& to, std::FILE* out,
    std::FILE* err) {
    RestoreResult result;
    std::error_code ec;
    // The error is ignored here; the open just below reports any failure to create the folder.
    fs::create_directories(to, ec);
    const int root = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::fprintf(err, "Tarnwick: cannot open folder %s: %s\n", to.c_str(),
                     std::strerror(errno));
        result.status = kCannotWrite;
        return result;
    }
    // Messages from the extractor go to err with the program prefix.
    lha::SafeExtractor x(root, to.string(), false, [&](const std::string& m) {
        std::fprintf(err, "Tarnwick: %s\n", m.c_str());
    });
    for (const auto& [key, paths] : wanted) {
        const auto& [year, database, generation] = key;
        const auto w = where.find(key);
        // A key with no archive file is skipped without a message.
        if (w == where.end()) continue;
        OpenArchive f(w->second);
        if (!f.file) {
            // An archive that cannot be opened is recorded as damage in the extractor; the
            // remaining archives are still restored.
            x.code(kDamaged);
            continue;
        }
        lha::FileSource src(f.file);
        lha::ArchiveReader reader(src);
        lha::EntryHeader h;
        // A copy of the wanted paths, emptied as entries are found, so the walk stops once all of
        // them are out.
        std::set<std::string> left = paths;
        while (!left.empty() && reader.next(h) == lha::ReadStatus::Entry) {
            // erase returns 0 for an unwanted path and for a second entry with an already restored
            // path, so each path is restored once.
            if (h.isDirectory || !left.erase(h.path)) continue;
            // For year 2021, an entry "a/b.pdf" is restored as "2021/a/b.pdf", while
            // "2021/a/b.pdf" is kept as it is.
            const std::string prefix = std::to_string(year) + "/";
            const std::string as =
                h.path.compare(0, prefix.size(), prefix) == 0 ? h.path : prefix + h.path;
            if (x.entry(reader, h, &as)) {
                ++result.restored;
                std::fprintf(out, "restored %s\n", (to.string() + "/" + as).c_str());
            }
        }
        // Paths still missing when the archive ends count as damage.
        if (!left.empty()) x.code(kDamaged);
    }
    ::close(root);
    std::fflush(out);
    result.status = x.result();
    return result;
}

std::string ArchiveFile::name() const {
    return engine::BackupLayout::generationName(
        database ? engine::ArchiveKind::Database : engine::ArchiveKind::Pdf, year, generation);
}

// Lists the archives found below bkup. Year folders must have four-digit names; inside them, file
// names are compared case-insensitively against generations 1 to 5 of each kind. Generations up to
// the highest one found are listed, and gaps get an empty path. For example, finding generations 1
// and 3 yields 1, 2 (empty) and 3. The order is by year, then PDF archives before database
// archives, then by generation.
std::vector<ArchiveFile> findArchives(const fs::path& bkup, std::optional<int> year) {
    std::vector<ArchiveFile> out;
    std::error_code ec;
    std::map<int, fs::path> years;
    // Any listing error ends that folder's walk quietly, keeping what was found so far.
    for (fs::directory_iterator it(bkup, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() != 4 || !allDigits(n) || !it->is_directory(ec)) continue;
        // Cannot throw: the name was just checked to be four digits.
        const int y = std::stoi(n);
        if (!year || *year == y) years[y] = it->path();
    }
    for (const auto& [y, folder] : years) {
        // found[kind][generation]
        std::map<std::pair<bool, int>, fs::path> found;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = upper(it->path().filename().string());
            // Matched without regard to case, as the names were written on other systems.
            for (bool db : {false, true})
                for (int g = 1; g <= 5; ++g)
                    if (n == upper(ArchiveFile{y, db, g, {}}.name())) found[{db, g}] = it->path();
        }
        for (bool db : {false, true}) {
            int last = 0;
            for (int g = 1; g <= 5; ++g)
                if (found.count({db, g})) last = g;
            for (int g = 1; g <= last; ++g) {
                auto f = found.find({db, g});
                out.push_back({y, db, g, f == found.end() ? fs::path() : f->second});
            }
        }
    }
    return out;
}

// Prints one row per archive in findArchives order and returns kNothing when nothing is found,
// kDamaged when any row has a problem, and 0 otherwise.
int check(const fs::path& bkup, std::optional<int> year, std::FILE* out, std::FILE* err,
          const CheckOptions& options) {
    const auto archives = findArchives(bkup, year);
    if (archives.empty()) {
        std::fprintf(err, "Tarnwick: no archive found below %s%s\n", bkup.c_str(),
                     year ? (" for " + std::to_string(*year)).c_str() : "");
        return kNothing;
    }
    TempFolder temp;
    // Up to twice the in-memory limit waits or is under check: the workers never starve
    // while the next archive is decoded, and memory stays bounded.
    DatabaseChecks checks(options.workers, 2 * options.inMemory, options.reuseChecks);
    std::fprintf(out, "%-4s  %-18s  %3s  %7s  %12s  %-16s  %s\n", "year", "archive", "gen",
                 "entries", "bytes", "written", "result");
    int damaged = 0;
    // Holds pointers into archives, which outlives every use of the queue.
    std::deque<std::pair<const ArchiveFile*, CheckRow>> waiting;
    // Rows are printed in order, each once its database checks have come back.
    auto print = [&](bool wait) {
        // Without wait, it prints only front rows whose checks are done and stops at the first
        // that is not, keeping the rows in order; with wait, settle blocks until each row is done.
        while (!waiting.empty() && (wait || waiting.front().second.ready())) {
            auto& [a, row] = waiting.front();
            row.settle();
            const std::string written = row.written ? localTime(row.written) : "-";
            std::fprintf(out, "%-4d  %-18s  %3d  %7d  %12" PRIu64 "  %-16s  %s\n", a->year,
                         a->name().c_str(), a->generation, row.entries, row.bytes, written.c_str(),
                         row.problems.empty() ? "sound" : "DAMAGED");
            for (const auto& p : row.problems)
                std::fprintf(out, "      %s: %s\n", a->name().c_str(),
                             lha::escapeControls(p).c_str());
            // Missing generations count here as damaged too.
            damaged += !row.problems.empty();
            waiting.pop_front();
        }
        std::fflush(out);
    };
    for (const auto& a : archives) {
        // Decoding runs on this thread, and finished rows are printed between archives.
        waiting.emplace_back(&a, checkOne(a, temp, checks, options.inMemory));
        print(false);
    }
    // Waits for the last checks and prints every remaining row.
    print(true);
    std::fflush(out);
    if (options.stats) *options.stats = {checks.databases(), checks.checked()};
    if (damaged) {
        std::fprintf(err, "Tarnwick: %d of %zu archives damaged or missing\n", damaged,
                     archives.size());
        return kDamaged;
    }
    std::fprintf(out, "%zu archives, all sound\n", archives.size());
    return 0;
}

// Lists entries whose path matches the pattern. Each (year, kind) is searched in one generation
// only, unless all generations are wanted. It can then restore each matching path from the
// lowest-numbered generation that holds it.
int find(const fs::path& bkup, const FindOptions& o, std::FILE* out, std::FILE* err) {
    auto archives = findArchives(bkup, o.year);
    struct Hit {
        int year;
        bool database;
        int generation;
        std::string path;
    };
    std::vector<Hit> hits;
    std::map<std::tuple<int, bool, int>, fs::path> where;
    int status = 0;
    std::set<std::pair<int, bool>> taken;  // (year, kind) whose newest generation was searched
    for (const auto& a : archives) {
        if (a.path.empty()) continue;
        // Archives come in ascending generation order, so the first with a path is the
        // lowest-numbered one present.
        if (!o.allGenerations && !taken.insert({a.year, a.database}).second) continue;
        where[{a.year, a.database, a.generation}] = a.path;
        OpenArchive f(a.path, 512);
        if (!f.openOrSay(err)) {
            status = kDamaged;
            continue;
        }
        lha::FileSource src(f.file);
        lha::ArchiveReader reader(src);
        lha::EntryHeader h;
        lha::ReadStatus s;
        while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
            if (h.isDirectory || !lha::patternSelects(o.pattern, h.path, o.foldCase)) continue;
            hits.push_back({a.year, a.database, a.generation, h.path});
            std::fprintf(out, "%-4d  %-18s  %12" PRIu64 "  %-19s  %s\n", a.year, a.name().c_str(),
                         h.originalSize, localTime(h.mtime, "%Y-%m-%d %H:%M:%S").c_str(),
                         h.path.c_str());
        }
        // Hits found before the damage are kept and still listed.
        if (s != lha::ReadStatus::End) {
            std::fprintf(err, "Tarnwick: %s: damaged: %s\n", a.path.c_str(),
                         lha::escapeControls(reader.lastError()).c_str());
            status = kDamaged;
        }
    }
    if (hits.empty()) {
        std::fprintf(err, "Tarnwick: no entry matches %s\n",
                     lha::escapeControls(o.pattern).c_str());
        // Damage found during the search takes precedence over "nothing found".
        return status ? status : kNothing;
    }
    // Without a restore folder the status is 0, or kDamaged from the search.
    if (!o.restoreTo) return status;

    // Each (year, path) from the newest generation that holds it.
    std::map<std::tuple<int, bool, int>, std::set<std::string>> wanted;
    std::set<std::tuple<int, bool, std::string>> chosen;
    // Sorting by generation makes the first insert for each (year, kind, path) come from the
    // lowest-numbered generation.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.year, a.database, a.generation) <
               std::tie(b.year, b.database, b.generation);
    });
    // For example, "x.pdf" found in generations 1 and 3 of the same year and kind is wanted from
    // generation 1 only.
    for (const auto& h : hits)
        if (chosen.insert({h.year, h.database, h.path}).second)
            wanted[{h.year, h.database, h.generation}].insert(h.path);

    const RestoreResult r = restoreEntries(wanted, where, *o.restoreTo, out, err);
    // Damage found during the search is kept over the restore's own status.
    if (status == 0) status = r.status;
    // The total counts distinct files chosen, not raw hits.
    std::fprintf(err, "Tarnwick: %d of %zu files restored below %s\n", r.restored, chosen.size(),
                 o.restoreTo->c_str());
    return status;
}
}  // namespace getback
