#include <algorithm>
#include <cctype>

#include "platform/db/objects.h"

namespace db::detail {
namespace {

const char* const kSource = "DAO.Database";

bool declaredAsDate(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos;
}

// Runs a statement that takes one text parameter and calls `row` for each result row.
// Returns SQLite's result code (SQLITE_DONE when all went well).
template <typename RowFn>
int eachRow(Connection& conn, const std::string& sql, const std::string& param, RowFn row) {
    sqlite3_stmt* stmt = conn.statement(sql);
    if (!stmt) return sqlite3_extended_errcode(conn.handle());
    StatementUse use(stmt);
    sqlite3_bind_text64(stmt, 1, param.data(), param.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    return rc;
}

std::string text(sqlite3_stmt* stmt, int col) {
    const unsigned char* p = sqlite3_column_text(stmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, col)) : "";
}

// SQLite index names are unique per file, yet every table here has its own "KEY1" and
// "主キー": an index stored as "<table>.<name>" is known to its table as "<name>".
std::string indexNameInTable(const std::string& table, const std::string& stored) {
    const std::string prefix = table + ".";
    if (stored.size() > prefix.size() && stored.compare(0, prefix.size(), prefix) == 0)
        return stored.substr(prefix.size());
    return stored;
}

struct SqlFailure {
    int code;
};

void check(int rc) {
    if (rc != SQLITE_DONE) throw SqlFailure{rc};
}

}  // namespace

// Index names belong to their table. A named index (CREATE [UNIQUE] INDEX) is known by its
// name without the "<table>." prefix; the automatic index of a PRIMARY KEY clause is known as
// "PrimaryKey" unless a named index has that name. Automatic indexes of UNIQUE constraints, partial
// indexes and indexes over expressions are not offered: their order is not a plain column order of
// all rows.
std::optional<TableInfo> loadTable(Connection& conn, const std::string& table) {
    TableInfo info;
    bool found = false;
    // Table names compare without regard to ASCII case, as the original engine's do.
    check(eachRow(conn,
                  "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                  "COLLATE NOCASE ORDER BY name = ?1 DESC LIMIT 1",
                  table, [&](sqlite3_stmt* s) {
                      info.name = text(s, 0);
                      found = true;
                  }));
    if (!found) return std::nullopt;
    check(eachRow(conn, "SELECT wr FROM pragma_table_list(?1)", info.name,
                  [&](sqlite3_stmt* s) { info.withoutRowid = sqlite3_column_int(s, 0) != 0; }));
    check(eachRow(conn, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", info.name,
                  [&](sqlite3_stmt* s) {
                      info.columns.push_back({text(s, 0), declaredAsDate(text(s, 1))});
                  }));

    struct Listed {
        std::string name;
        bool unique;
        std::string origin;
    };
    std::vector<Listed> listed;
    check(eachRow(conn,
                  "SELECT name, \"unique\", origin FROM pragma_index_list(?1) WHERE NOT partial "
                  "AND origin IN ('c', 'pk')",
                  info.name, [&](sqlite3_stmt* s) {
                      listed.push_back({text(s, 0), sqlite3_column_int(s, 1) != 0, text(s, 2)});
                  }));
    const bool namedPrimaryKey = std::any_of(listed.begin(), listed.end(), [&](const Listed& l) {
        return l.origin == "c" && indexNameInTable(info.name, l.name) == "PrimaryKey";
    });
    for (const Listed& l : listed) {
        if (l.origin == "pk" && namedPrimaryKey) continue;
        IndexInfo ix{
            l.origin == "pk" ? std::string("PrimaryKey") : indexNameInTable(info.name, l.name),
            l.unique,
            {}};
        bool usable = true;
        check(
            eachRow(conn,
                    "SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key "
                    "ORDER BY seqno",
                    l.name, [&](sqlite3_stmt* s) {
                        if (sqlite3_column_int(s, 0) < 0) usable = false;
                        ix.parts.push_back({text(s, 1), text(s, 3), sqlite3_column_int(s, 2) != 0});
                    }));
        for (IndexPart& part : ix.parts) {
            const char* collation = nullptr;
            if (sqlite3_table_column_metadata(conn.handle(), "main", info.name.c_str(),
                                              part.column.c_str(), nullptr, &collation, nullptr,
                                              nullptr, nullptr) == SQLITE_OK &&
                collation && sqlite3_stricmp(collation, part.collation.c_str()) == 0)
                part.columnCollation = true;
        }
        if (usable && !ix.parts.empty()) info.indexes.push_back(std::move(ix));
    }
    return info;
}

std::shared_ptr<Recordset> DatabaseImpl::openRecordset(const std::string& table, int type,
                                                       int options) {
    ErrorSink& sink = state_->sink;
    if (!conn_) sink.fail(kErrObjectClosed, describe(kErrObjectClosed), kSource);
    if (type != kTableType) sink.fail(kErrNotSupported, describe(kErrNotSupported), kSource);
    const int base = options & ~kOptSeeChanges;
    if (base != kOptNone && base != kOptDenyWrite && base != kOptReadOnly &&
        base != (kOptReadOnly | kOptDenyWrite))
        sink.fail(kErrInvalidArgument, describe(kErrInvalidArgument), kSource);
    if (table.find('\0') != std::string::npos)
        sink.fail(kErrTableNotFound, describe(kErrTableNotFound, table), kSource);

    std::optional<TableInfo> info;
    try {
        info = loadTable(*conn_, table);
    } catch (const SqlFailure& f) {
        const long number = numberForWriteFailure(f.code);
        sink.failSqlite(f.code, sqlite3_errmsg(conn_->handle()), number, describe(number), kSource);
    }
    if (!info) sink.fail(kErrTableNotFound, describe(kErrTableNotFound, table), kSource);
    // The cursor's tiebreak and its deletions go by rowid.
    if (info->withoutRowid) sink.fail(kErrNotSupported, describe(kErrNotSupported), kSource);
    const bool readOnly = readOnly_ || (options & kOptReadOnly) != 0;
    auto rs = makeRecordset(state_, conn_, shared_from_this(), std::move(*info), readOnly, options);
    std::erase_if(recordsets_, [](const auto& w) { return w.expired(); });
    recordsets_.push_back(rs);
    return asRecordset(std::move(rs));
}

void DatabaseImpl::closeRecordsets() noexcept {
    for (auto& w : recordsets_)
        if (auto rs = w.lock()) closeRecordsetQuietly(*rs);
    recordsets_.clear();
}

void DatabaseImpl::close() {
    if (!conn_) return;
    closeRecordsets();
    // A refused commit raises 3186 and leaves the database open, so closing again retries.
    conn_->commit(state_->sink, kSource);
    conn_.reset();
}

void DatabaseImpl::closeQuietly() noexcept {
    if (!conn_) return;
    closeRecordsets();
    conn_->finish();
    conn_.reset();
}

}  // namespace db::detail
