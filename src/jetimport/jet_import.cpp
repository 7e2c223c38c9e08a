/*
 * Converts a Jet database file into a new SQLite file laid out as the receipt system's schema. The
 * tables present pick, or confirm, which of the three product databases it is, and every table's
 * columns must match ours by name and fitting type. Rows are copied in one transaction per table,
 * with an optional period filter dropping some of them, and indexes are built afterwards. The
 * output is written to target + ".part" and renamed only after a sync, so the target name appears
 * only complete. Failures travel as Refusal or jetfile::Error exceptions and end in the Outcome,
 * with the partial file removed and the table counts cleared.
 */
#include "jetimport/jet_import.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "platform/jet/jet_reader.h"
#include "tables/schema.h"

namespace jetimport {
namespace {

namespace fs = std::filesystem;

// Thrown to leave the conversion from any depth. `result` is Refused when the file is not one this
// takes, or Failed when reading or writing broke.
struct Refusal {
    Result result;
    std::string message;
};

// The product database whose tables the file holds; refuses naming a missing table.
schema::Database whichDatabase(const std::string& file, const std::vector<std::string>& names,
                               std::optional<schema::Database> expected) {
    const std::set<std::string> have(names.begin(), names.end());
    // With an expected database, every one of its tables must be present; tables beyond those are
    // not looked at.
    if (expected) {
        for (const schema::Table* t : schema::tablesOf(*expected))
            if (!have.count(t->name))
                throw Refusal{Result::Refused, file + ": has no table " + t->name +
                                                   " (not the receipt system's " +
                                                   schema::defaultFileName(*expected) + ")"};
        return *expected;
    }
    // Without one, the first of the three with any of its tables present is chosen, and then all
    // of its tables must be present. A file holding only some Main tables is refused rather than
    // tried as Log.
    const schema::Database all[] = {schema::Database::Main, schema::Database::Log,
                                    schema::Database::Classification};
    for (schema::Database d : all) {
        const auto tables = schema::tablesOf(d);
        size_t present = 0;
        for (const schema::Table* t : tables) present += have.count(t->name);
        if (present == 0) continue;
        for (const schema::Table* t : tables)
            if (!have.count(t->name))
                throw Refusal{Result::Refused, file + ": has no table " + t->name};
        return d;
    }
    throw Refusal{Result::Refused, file + ": holds none of the receipt system's tables (" +
                                       schema::tables().front().name + " and the others)"};
}

// Our column must hold theirs without loss. Long takes Long, Integer or Byte; Integer takes
// Integer or Byte; text fits when their width is at most ours, e.g. 40 into 50 but not 60 into 50.
bool typeFits(const schema::Column& ours, const jetfile::Column& theirs) {
    using T = jetfile::ColumnType;
    switch (ours.type) {
        case schema::Type::Text:
            return theirs.type == T::Text && theirs.chars <= ours.size;
        case schema::Type::Long:
            return theirs.type == T::Long || theirs.type == T::Integer || theirs.type == T::Byte;
        case schema::Type::Integer:
            return theirs.type == T::Integer || theirs.type == T::Byte;
        case schema::Type::Byte:
            return theirs.type == T::Byte;
        case schema::Type::Date:
            return theirs.type == T::Date;
    }
    // Reached only for a Type value outside the listed cases.
    return false;
}

// For each of our columns, its position among the Jet table's columns.
std::vector<size_t> mapColumns(const std::string& file, const schema::Table& t,
                               const jetfile::TableInfo& info) {
    // Matched names are erased as they are used, so anything left afterwards is a Jet column our
    // layout lacks, and that is refused as well.
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < info.columns.size(); ++i) byName[info.columns[i].name] = i;
    // `at` follows our column order; e.g. our (A, B) against their (B, A) gives {1, 0}.
    std::vector<size_t> at;
    for (const schema::Column& c : t.columns) {
        auto it = byName.find(c.name);
        if (it == byName.end())
            throw Refusal{Result::Refused, file + ": table " + t.name + " has no column " + c.name};
        const jetfile::Column& theirs = info.columns[it->second];
        if (!typeFits(c, theirs))
            throw Refusal{Result::Refused, file + ": table " + t.name + ", column " + c.name +
                                               ": its type or width (type " +
                                               std::to_string(theirs.typeCode) + ", " +
                                               std::to_string(theirs.chars) +
                                               ") does not fit the receipt system's layout"};
        at.push_back(it->second);
        byName.erase(it);
    }
    if (!byName.empty())
        throw Refusal{Result::Refused, file + ": table " + t.name + " has a column " +
                                           byName.begin()->first +
                                           " that the receipt system's layout does not have"};
    return at;
}

// Owns the output connection. fail() turns the last SQLite error into a Failed refusal named by
// the target file, not the .part path.
struct Sqlite {
    sqlite3* db = nullptr;
    std::string file;
    ~Sqlite() { sqlite3_close(db); }
    void fail(const std::string& what) const {
        throw Refusal{Result::Failed, file + ": " + what + ": " + sqlite3_errmsg(db)};
    }
    void exec(const std::string& sql) const {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
};

// Values that are neither Null nor Int are bound as text with SQLITE_STATIC. That holds only
// because each row's values stay alive until the statement is stepped inside the same callback.
void bind(sqlite3_stmt* st, int n, const jetfile::Value& v) {
    switch (v.kind) {
        case jetfile::Value::Kind::Null:
            sqlite3_bind_null(st, n);
            break;
        case jetfile::Value::Kind::Int:
            sqlite3_bind_int64(st, n, v.i);
            break;
        default:
            sqlite3_bind_text(st, n, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
    }
}

// Plain char below 0x20 or above 0x7E fails, and so does any byte of 0x80 and up.
bool printableAscii(const std::string& s) {
    for (const char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// A PeriodFilter placed on the values of one Jet table's rows.
struct Leave {
    // Positions among the Jet row's values, already passed through the column map.
    size_t walk = 0, date = 0;  // positions among the Jet table's values
    std::string above, from, to;

    // True for a row the tidy-up would reach and delete.
    [[nodiscard]] bool leavesOut(const std::vector<jetfile::Value>& values) const {
        const jetfile::Value& w = values[walk];
        if (w.kind != jetfile::Value::Kind::Text || !(w.text > above)) return false;
        const jetfile::Value& d = values[date];
        std::string_view text;
        if (d.kind == jetfile::Value::Kind::Text)
            text = d.text;
        else if (d.kind != jetfile::Value::Kind::Null)
            return false;
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        return text < from || text > to;
    }
};

// Only the first filter naming this table counts. Bounds that are not printable ASCII, or a walk
// or date column that is not one of our text columns, turn filtering off for the table, and all
// rows are copied.
std::optional<Leave> leaveFor(const schema::Table& t, const std::vector<size_t>& at,
                              const std::vector<PeriodFilter>& filters) {
    for (const PeriodFilter& f : filters) {
        if (f.table != t.name) continue;
        if (!printableAscii(f.from) || !printableAscii(f.to)) return std::nullopt;
        auto position = [&](const std::string& column) -> std::optional<size_t> {
            for (size_t i = 0; i < t.columns.size(); ++i)
                if (t.columns[i].name == column && t.columns[i].type == schema::Type::Text)
                    return at[i];
            return std::nullopt;
        };
        const auto walk = position(f.walkColumn), date = position(f.dateColumn);
        if (!walk || !date) return std::nullopt;
        return Leave{*walk, *date, f.walkAbove, f.from, f.to};
    }
    return std::nullopt;
}

TableCount copyTable(jetfile::Database& src, const Sqlite& out, const schema::Table& t,
                     const std::vector<PeriodFilter>& filters) {
    // Refuses on a mismatched layout before anything is created for this table.
    const std::vector<size_t> at = mapColumns(src.fileName(), t, src.table(t.name));
    const std::optional<Leave> leave = leaveFor(t, at, filters);
    // The first statement creates the table; the rest create its indexes.
    const std::vector<std::string> create = schema::createTableSql(t);
    out.exec(create.front());
    std::string sql = "INSERT INTO " + schema::quoteIdentifier(t.name) + " VALUES (";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(out.db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) out.fail(sql);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    TableCount counted{t.name};
    // All rows go in one transaction. A failed row throws, and convert then discards the whole
    // .part file.
    out.exec("BEGIN");
    // `rows` counts every row read, while `copied` counts only those the filter kept.
    counted.rows = src.readRows(t.name, [&](const std::vector<jetfile::Value>& values) {
        if (leave && leave->leavesOut(values)) return;
        for (size_t i = 0; i < at.size(); ++i)
            bind(st.get(), static_cast<int>(i + 1), values[at[i]]);
        if (sqlite3_step(st.get()) != SQLITE_DONE) out.fail("a row of " + t.name);
        // Resetting reuses the one prepared statement for every row.
        sqlite3_reset(st.get());
        ++counted.copied;
    });
    out.exec("COMMIT");
    // The indexes after the rows: one sort each instead of a tree kept up per row.
    for (size_t i = 1; i < create.size(); ++i) out.exec(create[i]);
    return counted;
}

void writeAll(jetfile::Database& src, const std::string& temp, const std::string& targetName,
              std::optional<schema::Database> expected, const std::vector<PeriodFilter>& filters,
              Outcome& outcome) {
    const schema::Database which = whichDatabase(src.fileName(), src.tableNames(), expected);
    Sqlite out;
    out.file = targetName;
    if (sqlite3_open_v2(temp.c_str(), &out.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        out.fail("cannot be created");
    // A file nobody else sees until it is renamed: no journal; synced once at the end.
    out.exec("PRAGMA journal_mode=OFF");
    out.exec("PRAGMA synchronous=OFF");
    // One connection only: no file locks taken and dropped per transaction.
    out.exec("PRAGMA locking_mode=EXCLUSIVE");
    // Counts are pushed table by table; convert clears them when any later step fails.
    for (const schema::Table* t : schema::tablesOf(which))
        outcome.tables.push_back(copyTable(src, out, *t, filters));
    if (sqlite3_close(out.db) != SQLITE_OK) out.fail("cannot be closed");
    // Nulled after a successful close so the destructor does not close it again.
    out.db = nullptr;
}

// Reopens the finished file to fsync it, since SQLite's own syncs were turned off; a failed fclose
// also counts as failure.
bool syncFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb+");
    if (f == nullptr) return false;
    const bool ok = ::fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Only these exact lower-case names are recognised; anything else gives nullopt.
std::optional<schema::Database> databaseNamed(const std::string& name) {
    if (name == "main") return schema::Database::Main;
    if (name == "log") return schema::Database::Log;
    if (name == "classification") return schema::Database::Classification;
    return std::nullopt;
}

Outcome convert(const std::string& source, const std::string& target,
                std::optional<schema::Database> expected,
                const std::vector<PeriodFilter>& filters) {
    Outcome outcome;
    const std::string targetName = fs::path(target).filename().string();
    std::error_code ec;
    // symlink_status, so a link at the target also counts as existing, even one that points
    // nowhere.
    if (fs::exists(fs::symlink_status(target, ec))) {
        outcome.result = Result::Refused;
        outcome.message = targetName + ": exists already; it is not replaced";
        return outcome;
    }
    const std::string temp = target + ".part";
    // A .part left at this name is removed first, so SQLite creates a fresh file.
    fs::remove(temp, ec);
    try {
        auto src = jetfile::Database::open(source);
        writeAll(*src, temp, targetName, expected, filters, outcome);
        if (!syncFile(temp)) throw Refusal{Result::Failed, targetName + ": cannot be written"};
        fs::rename(temp, target, ec);
        if (ec) throw Refusal{Result::Failed, targetName + ": " + ec.message()};
        outcome.result = Result::Done;
        return outcome;
    } catch (const jetfile::Error& e) {
        using K = jetfile::Error::Kind;
        // Read and decode failures count as Failed; any other Jet error kind counts as Refused.
        const bool broken =
            e.kind() == K::Io || e.kind() == K::Damaged || e.kind() == K::Undecodable;
        outcome.result = broken ? Result::Failed : Result::Refused;
        outcome.message = e.what();
    } catch (const Refusal& r) {
        outcome.result = r.result;
        outcome.message = r.message;
    } catch (const std::exception& e) {
        outcome.result = Result::Failed;
        outcome.message = targetName + ": " + e.what();
    }
    // On failure, no table counts are reported for a file that was never put in place.
    outcome.tables.clear();
    fs::remove(temp, ec);
    return outcome;
}

}  // namespace jetimport
