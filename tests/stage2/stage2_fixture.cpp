/*
 * Builds sample installations for the second-stage tests and reads their results back so a test
 * can compare before and after a run. The `Installation` constructor builds two years of working
 * data, then `makeCopies` copies the three databases into BKUP and deletes every row outside one
 * year. `seedGenerations` writes placeholder archive files. The free functions turn databases,
 * folder trees and LHA archives into maps of strings. `Unsynced` wraps the real file system and
 * turns its syncs into no-ops.
 */
#include "stage2_fixture.h"

#include "platform/lha/archive_reader.h"
#include "platform/store/settings_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace stage2test {
namespace {

// Holds one open database handle for a scope and closes it in the destructor; a failed open throws
// and names the file.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
        if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
    }
    ~Db() { sqlite3_close(db); }
};

// Lists user tables sorted by name, leaving out SQLite's own `sqlite_` tables, so `rowsOf` and
// `makeCopies` visit tables in a fixed order.
std::vector<std::string> tablesOf(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE "
                       "'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

// Makes a quoted SQL identifier and doubles any embedded double quote, e.g. a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Passes writes and close through to the wrapped file. `sync` returns a default Status and never
// touches the disk.
class UnsyncedFile : public fsys::WritableFile {
  public:
    explicit UnsyncedFile(std::unique_ptr<fsys::WritableFile> inner)
        : fsys::WritableFile(inner->path()), inner_(std::move(inner)) {}
    fsys::Status write(std::string_view bytes) override { return inner_->write(bytes); }
    fsys::Status writeAt(std::uint64_t offset, std::string_view bytes) override {
        return inner_->writeAt(offset, bytes);
    }
    fsys::Status sync() override { return {}; }
    fsys::Status close() override { return inner_->close(); }

  private:
    std::unique_ptr<fsys::WritableFile> inner_;
};

// Forwards every call to the real file system except `syncDir`, which does nothing. `create` wraps
// the new file only when the real create succeeded, so `out` is left alone on failure.
class Unsynced : public fsys::FileSystem {
  public:
    fsys::Status create(const std::string& path, std::unique_ptr<fsys::WritableFile>& out,
                        unsigned mode) override {
        std::unique_ptr<fsys::WritableFile> file;
        fsys::Status s = real_.create(path, file, mode);
        if (s.ok()) out = std::make_unique<UnsyncedFile>(std::move(file));
        return s;
    }
    fsys::Status rename(const std::string& from, const std::string& to) override {
        return real_.rename(from, to);
    }
    fsys::Status remove(const std::string& path) override { return real_.remove(path); }
    fsys::Status makeDir(const std::string& path, unsigned mode) override {
        return real_.makeDir(path, mode);
    }
    fsys::Status syncDir(const std::string&) override { return {}; }
    fsys::Status setMode(const std::string& path, unsigned mode) override {
        return real_.setMode(path, mode);
    }
    fsys::Info info(const std::string& path) override { return real_.info(path); }
    fsys::Status list(const std::string& folder, std::vector<std::string>& names) override {
        return real_.list(folder, names);
    }

  private:
    fsys::FileSystem& real_ = fsys::realFileSystem();
};

}  // namespace

// A single instance, built on first use and shared by every caller.
fsys::FileSystem& unsyncedFileSystem() {
    static Unsynced fs;
    return fs;
}

// The data always spans 2023 and 2024; only the year kept in the BKUP copies varies, which is how
// tests make a stale copy with `Installation(2023)`.
Installation::Installation(int copyYear, long rows) {
    if (auto made = dir_.build({.firstYear = 2023, .years = 2, .rows = rows, .pdfsPerMonth = 1});
        !made)
        throw std::runtime_error(made.message());
    makeCopies(copyYear);
}

settings::Settings Installation::settings() const {
    return settings::Set_Load(store::SettingsStore(storeRoot()),
                              QString::fromStdString((root() / "prog").string()));
}

void Installation::makeCopies(int year) {
    fs::create_directories(bkup());
    // For 2024 this gives "20240101" and "20241231". The text comparison on 日付 then keeps only
    // that year's eight-digit dates, and a row with an empty 日付 sorts below `from` and is deleted.
    const std::string from = std::to_string(year) + "0101", to = std::to_string(year) + "1231";
    for (const std::string& name : kCopyNames) {
        // Overwriting lets a test call `makeCopies` again on the same installation, e.g. with 1999
        // to leave no dated row at all.
        fs::copy_file(data() / name, copy(name), fs::copy_options::overwrite_existing);
        Db db(copy(name));
        for (const std::string& t : tablesOf(db.db)) {
            // Every table must have a 日付 column; otherwise the statement fails and the error is
            // thrown.
            const std::string sql = "DELETE FROM " + quoted(t) + " WHERE \"日付\" < '" + from +
                                    "' OR \"日付\" > '" + to + "'";
            if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                throw std::runtime_error(sqlite3_errmsg(db.db));
        }
    }
}

// Each file's content names its own number, so a test can read it back and tell which generation
// moved to which slot.
void Installation::seedGenerations(int year, const std::vector<int>& ks) {
    fs::create_directories(yearFolder(year));
    for (int k : ks)
        testing_support::writeFile(generation(year, k), "generation " + std::to_string(k));
}

// The rowid is the first column, so a row re-inserted with the same values but a new rowid still
// compares unequal. Rowid 3 with values 'a' and NULL gives "3|a|<null>|".
Rows rowsOf(const fs::path& database) {
    Rows rows;
    Db db(database, SQLITE_OPEN_READONLY);
    for (const std::string& t : tablesOf(db.db)) {
        auto& list = rows[t];
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT rowid, * FROM " + quoted(t) + " ORDER BY rowid";
        sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                row += (v ? reinterpret_cast<const char*>(v) : "<null>") + std::string("|");
            }
            list.push_back(std::move(row));
        }
        sqlite3_finalize(st);
    }
    return rows;
}

// Returns "" when the statement fails to prepare, yields no row or yields NULL, so a caller cannot
// tell these cases apart.
std::string scalar(const fs::path& database, const std::string& sql) {
    Db db(database, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
}

// `skip` must equal a path relative to `root`, such as "DATA/BKUP". The matched folder is not
// descended into.
std::map<std::string, std::string> filesBelow(const fs::path& root, const std::string& skip) {
    std::map<std::string, std::string> m;
    if (!fs::is_directory(root)) return m;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (!skip.empty() && rel == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) m[rel] = testing_support::readFile(it->path());
    }
    return m;
}

// Records each file as "size:hash". A 5-byte file gives "5:" followed by its `std::hash`, which
// only needs to agree within one test process.
std::map<std::string, std::string> fingerprints(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> m;
    for (const auto& [name, bytes] : files)
        m[name] =
            std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
    return m;
}

// Leaves out the lock and the log so that a run which changes nothing else still compares equal.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    auto files = fingerprints(filesBelow(root));
    files.erase("DATA/BKUP/.tarnwick-pass.lock");
    files.erase("DATA/BKUP/tarnwick.log");
    return files;
}

// Stops at the first entry that fails to extract. Any reader error is stored as "<fault>", so
// comparing against the expected map fails visibly rather than silently.
std::map<std::string, std::string> entriesOf(const fs::path& archive) {
    std::map<std::string, std::string> entries;
    const std::string bytes = testing_support::readFile(archive);
    lha::MemorySource source(bytes.data(), bytes.size());
    lha::ArchiveReader reader(source);
    lha::EntryHeader header;
    lha::ReadStatus status;
    while ((status = reader.next(header)) == lha::ReadStatus::Entry) {
        lha::VectorSink sink;
        if (reader.extract(sink) != lha::ReadStatus::Entry) break;
        entries[header.path] = std::string(sink.bytes().begin(), sink.bytes().end());
    }
    if (!reader.lastError().empty()) entries["<fault>"] = reader.lastError();
    return entries;
}

// Wraps both paths in single quotes for the shell and returns true only when the command exits
// with status 0.
bool extract(const fs::path& archive, const fs::path& into) {
    fs::create_directories(into);
    const std::string command =
        "bsdtar -xf '" + archive.string() + "' -C '" + into.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace stage2test
