/*
 * Copies one receipt-system SQLite database into a Jet writer, and uses that to replace an
 * installation's three working databases with Jet files. productTable maps each product column to
 * a Jet column. cellOf turns each SQLite value into a writer cell, choosing the conversion by the
 * product column's type. addProductTables walks every table of the chosen database in rowid order
 * and passes each row, after an optional hook, to Writer::addRow. writeProductDatabase builds the
 * file in memory and writes it after the SQLite handle is closed; convertInstallation repeats this
 * per database and renames each result over its source.
 */
#include "jet_product.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace jet {
namespace {

// Deleters for unique_ptr, so the connection and the statement are released on every exit path,
// including each throw below; closing a null connection does nothing.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// The switch covers the five product types; a value outside the enum falls through to the throw.
ColumnType jetType(schema::Type t) {
    switch (t) {
        case schema::Type::Text:
            return ColumnType::Text;
        case schema::Type::Long:
            return ColumnType::Long;
        case schema::Type::Integer:
            return ColumnType::Integer;
        case schema::Type::Byte:
            return ColumnType::Byte;
        case schema::Type::Date:
            return ColumnType::DateTime;
    }
    throw std::runtime_error("unknown column type");
}

// "YYYY-MM-DD HH:MM:SS" (the time may be left out).
Date parseDate(const std::string& s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    // The trailing %c only counts when something follows the seconds, so n is 3 for a bare date
    // and 6 for a date with time. Trailing text gives 7, and a partial time gives 4 or 5; all of
    // these are rejected.
    const int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail);
    // Month and day get only lower bounds here; dateOf rejects anything that is not a real
    // calendar date, such as month 13 or 30 February.
    if ((n != 3 && n != 6) || mo < 1 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
        sec > 59)
        throw std::runtime_error("not a date: \"" + s + "\"");
    return dateOf(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec);
}

Cell cellOf(sqlite3_stmt* s, int i, const schema::Column& c) {
    // The branch follows the product column's type, not SQLite's storage class. A text column
    // takes whatever SQLite renders as text, a date must be stored as text, and a number must be
    // stored as an integer; the writer checks number ranges later.
    const int kind = sqlite3_column_type(s, i);
    if (kind == SQLITE_NULL) return std::nullopt;
    if (c.type == schema::Type::Text) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        // The byte count keeps embedded NUL bytes, and it is read after sqlite3_column_text so
        // that it measures that text form.
        return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
    if (c.type == schema::Type::Date) {
        if (kind != SQLITE_TEXT) throw std::runtime_error("date column does not hold text");
        return parseDate(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
    }
    if (kind != SQLITE_INTEGER) throw std::runtime_error("number column does not hold an integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
}

}  // namespace

Table productTable(const schema::Table& table) {
    Table t{table.name, {}};
    for (const schema::Column& c : table.columns)
        t.columns.push_back({c.name, jetType(c.type), c.type == schema::Type::Text ? c.size : 0});
    return t;
}

void addProductTables(Writer& w, const fs::path& sqliteFile, schema::Database database,
                      RowHook change) {
    sqlite3* raw = nullptr;
    // The handle goes into db before rc is checked, because a failed open can still return a
    // handle that must be closed and that holds the error text.
    const int rc = sqlite3_open_v2(sqliteFile.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(sqliteFile.string() + ": " +
                                 (raw ? sqlite3_errmsg(raw) : "cannot open"));
    for (const schema::Table* t : schema::tablesOf(database)) {
        const int id = w.addTable(productTable(*t));
        const std::string sql =
            "SELECT * FROM " + schema::quoteIdentifier(t->name) + " ORDER BY rowid";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqliteFile.string() + ": " + t->name + ": " +
                                     sqlite3_errmsg(db.get()));
        std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(st);
        if (sqlite3_column_count(st) != static_cast<int>(t->columns.size()))
            throw std::runtime_error(sqliteFile.string() + ": " + t->name +
                                     ": the columns differ from the product's layout");
        std::int64_t n = 0;
        int step;
        // One cell vector is reused: each row overwrites every entry, so nothing from the previous
        // row carries over.
        std::vector<Cell> cells(t->columns.size());
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
            // n is the 1-based row number used in error messages and passed to the hook.
            ++n;
            try {
                for (size_t i = 0; i < t->columns.size(); ++i)
                    cells[i] = cellOf(st, static_cast<int>(i), t->columns[i]);
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(sqliteFile.string() + ": " + t->name + ", row " +
                                         std::to_string(n) + ": " + e.what());
            }
            // Each row starts as Normal; the hook may edit cells in place and choose another slot,
            // and a Deleted row is not counted by rowCount.
            Slot slot = Slot::Normal;
            if (change) change(*t, n, cells, slot);
            w.addRow(id, cells, slot);
        }
        // The loop stops on any non-row result; only SQLITE_DONE means that all rows were read.
        if (step != SQLITE_DONE)
            throw std::runtime_error(sqliteFile.string() + ": " + t->name + ": " +
                                     sqlite3_errmsg(db.get()));
    }
}

void writeProductDatabase(const fs::path& sqliteFile, const fs::path& jetFile, Version version,
                          schema::Database database, const Options& options) {
    Writer w(version, options);
    addProductTables(w, sqliteFile, database);
    w.write(jetFile);
}

void convertInstallation(const fs::path& dir, Version version, const Options& options) {
    for (auto database :
         {schema::Database::Main, schema::Database::Log, schema::Database::Classification}) {
        const fs::path file = dir / "DATA" / schema::defaultFileName(database);
        // += extends the file name itself, so X.mdb is written as X.mdb.jet-part in the same
        // directory.
        const fs::path part = fs::path(file) += ".jet-part";
        writeProductDatabase(file, part, version, database, options);
        std::error_code ec;
        // The rename replaces the SQLite file only after the Jet file is complete; if writing
        // throws, the original stays and later databases are not touched.
        fs::rename(part, file, ec);
        if (ec) throw std::runtime_error("cannot rename " + part.string() + ": " + ec.message());
    }
}

}  // namespace jet
