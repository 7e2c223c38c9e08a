#include "platform/db/copy_plan.h"

#include <algorithm>
#include <string_view>

#include "platform/db/sqlite_support.h"

namespace db::detail {
namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sqlite3_strnicmp(a.data(), b.data(), int(a.size())) == 0;
}

std::string text(sqlite3_stmt* s, int col) {
    const unsigned char* p = sqlite3_column_text(s, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s, col)) : "";
}

// Runs `sql` with text parameters and calls `row` per result row; SQLite's result code.
template <typename Row>
int query(sqlite3* db, const std::string& sql, const std::vector<std::string>& params, Row row) {
    Statement st(db, sql);
    if (!st.ok()) return st.prepareCode();
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text64(st.get(), int(i) + 1, params[i].data(), params[i].size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) row(st.get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

long long pragmaValue(sqlite3* db, const char* name, int& rc) {
    long long v = 0;
    if (rc == SQLITE_OK)
        rc = query(db, std::string("PRAGMA src.") + name, {},
                   [&](sqlite3_stmt* s) { v = sqlite3_column_int64(s, 0); });
    return v;
}

bool startsWithNoCase(const std::string& sql, std::string_view word) {
    const size_t at = sql.find_first_not_of(" \t\r\n");
    return at != std::string::npos && sql.size() - at >= word.size() &&
           equalNoCase(std::string_view(sql).substr(at, word.size()), word);
}

bool printableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

int readTable(sqlite3* db, TablePlan& t) {
    int rc = query(db, "SELECT wr FROM pragma_table_list WHERE schema = 'src' AND name = ?1",
                   {t.name}, [&](sqlite3_stmt* s) { t.withoutRowid = sqlite3_column_int(s, 0); });
    std::vector<std::string> all;
    if (rc == SQLITE_OK)
        rc = query(db, "SELECT name, hidden FROM pragma_table_xinfo(?1, 'src') ORDER BY cid",
                   {t.name}, [&](sqlite3_stmt* s) {
                       all.push_back(text(s, 0));
                       if (sqlite3_column_int(s, 1) == 0) t.columns.push_back(all.back());
                   });
    if (rc != SQLITE_OK || t.withoutRowid) return rc;
    for (const char* name : {"rowid", "_rowid_", "oid"})
        if (t.rowid.empty() && std::none_of(all.begin(), all.end(), [&](const std::string& c) {
                return equalNoCase(c, name);
            }))
            t.rowid = name;
    if (t.rowid.empty()) return SQLITE_OK;
    return query(
        db, "SELECT min(" + t.rowid + "), max(" + t.rowid + ") FROM src." + quoteIdentifier(t.name),
        {}, [&](sqlite3_stmt* s) {
            if (sqlite3_column_type(s, 0) == SQLITE_NULL) return;
            t.minRowid = sqlite3_column_int64(s, 0);
            t.maxRowid = sqlite3_column_int64(s, 1);
        });
}

// The share of the file each table is given for progress: by its rowid span (tables of
// the product are filled by appending, so their rowids are dense).
void shareBytes(SchemaPlan& plan) {
    long double rows = 0;
    auto weight = [](const TablePlan& t) -> long double {
        return t.maxRowid >= t.minRowid ? (long double)t.maxRowid - t.minRowid + 1 : 1;
    };
    for (const TablePlan& t : plan.tables) rows += weight(t);
    std::uint64_t given = 0;
    for (TablePlan& t : plan.tables) {
        t.bytes = rows > 0 ? static_cast<std::uint64_t>(plan.bytes * weight(t) / rows) : 0;
        given += t.bytes;
    }
    if (!plan.tables.empty() && given < plan.bytes) plan.tables.back().bytes += plan.bytes - given;
}

}  // namespace

TablePlan* SchemaPlan::find(const std::string& table) {
    for (TablePlan& t : tables)
        if (t.name == table) return &t;
    for (TablePlan& t : tables)
        if (equalNoCase(t.name, table)) return &t;
    return nullptr;
}

bool readSchema(sqlite3* db, SchemaPlan& plan, std::string& why) {
    int rc = SQLITE_OK;
    plan.pageSize = pragmaValue(db, "page_size", rc);
    plan.autoVacuum = pragmaValue(db, "auto_vacuum", rc);
    plan.userVersion = pragmaValue(db, "user_version", rc);
    plan.applicationId = pragmaValue(db, "application_id", rc);
    plan.bytes = static_cast<std::uint64_t>(pragmaValue(db, "page_count", rc) * plan.pageSize);
    if (rc == SQLITE_OK)
        rc = query(db, "SELECT type, name, sql FROM src.sqlite_schema ORDER BY rowid", {},
                   [&](sqlite3_stmt* s) {
                       SchemaObject o{text(s, 0), text(s, 1), text(s, 2)};
                       if (o.name == "sqlite_sequence") plan.hasSequence = true;
                       // Automatic indexes have no SQL; SQLite's own tables are its own.
                       if (sqlite3_column_type(s, 2) == SQLITE_NULL ||
                           equalNoCase(std::string_view(o.name).substr(0, 7), "sqlite_"))
                           return;
                       if (o.type == "table" && !startsWithNoCase(o.sql, "CREATE TABLE"))
                           plan.replayable = false;  // a virtual table
                       plan.objects.push_back(std::move(o));
                   });
    for (const SchemaObject& o : plan.objects) {
        if (rc != SQLITE_OK || o.type != "table" || !plan.replayable) continue;
        TablePlan t;
        t.name = o.name;
        rc = readTable(db, t);
        plan.tables.push_back(std::move(t));
    }
    if (rc != SQLITE_OK) {
        why = "cannot read the source's schema";
        return false;
    }
    shareBytes(plan);
    return true;
}

bool filterApplies(sqlite3* db, TablePlan& t, const RowFilter& f, std::string& why) {
    why.clear();
    if (t.withoutRowid || !printableAscii(f.from) || !printableAscii(f.to)) {
        why = "not a rowid table, or the period is not plain text";
        return false;
    }
    // The index by the name the table offers it (as the recordset's Index does): stored
    // as "<table>.<name>", or the PRIMARY KEY's as "PrimaryKey"; partial ones are not
    // offered, and one with an expression part cannot be walked.
    std::string stored, storedNoCase;
    int rc = query(db,
                   "SELECT name, origin FROM pragma_index_list(?1, 'src') WHERE NOT partial AND "
                   "origin IN ('c', 'pk')",
                   {t.name}, [&](sqlite3_stmt* s) {
                       const std::string name = text(s, 0), prefix = t.name + ".";
                       std::string offered = text(s, 1) == "pk" ? "PrimaryKey" : name;
                       if (offered.size() > prefix.size() && offered.rfind(prefix, 0) == 0)
                           offered = offered.substr(prefix.size());
                       if (offered == f.index) stored = name;
                       if (equalNoCase(offered, f.index)) storedNoCase = name;
                   });
    if (stored.empty()) stored = storedNoCase;
    bool usable = !stored.empty();
    bool first = true;
    if (rc == SQLITE_OK && usable)
        rc = query(
            db,
            "SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1, 'src') WHERE key "
            "ORDER BY seqno",
            {stored}, [&](sqlite3_stmt* s) {
                if (sqlite3_column_int(s, 0) < 0) usable = false;
                if (first && (!equalNoCase(text(s, 1), f.walkColumn) ||
                              sqlite3_column_int(s, 2) != 0 || !equalNoCase(text(s, 3), "BINARY")))
                    usable = false;
                if (first) t.walkColumn = text(s, 1);
                first = false;
            });
    t.dateColumn.clear();
    if (rc == SQLITE_OK && usable)
        rc = query(db,
                   "SELECT name, upper(type) FROM pragma_table_xinfo(?1, 'src') WHERE hidden = 0",
                   {t.name}, [&](sqlite3_stmt* s) {
                       const std::string type = text(s, 1);
                       // A column declared DATE or TIME is read as a date, not as its text.
                       if (equalNoCase(text(s, 0), f.dateColumn) &&
                           type.find("DATE") == std::string::npos &&
                           type.find("TIME") == std::string::npos)
                           t.dateColumn = text(s, 0);
                   });
    if (rc != SQLITE_OK || !usable || first || t.dateColumn.empty()) {
        why = "the walk's index or the date column is not as the filter says";
        return false;
    }
    return true;
}

namespace {

struct Guard {
    const SchemaObject* object;
    int creates = 0;
    std::string refusal;
};

int expectedCode(const std::string& type) {
    if (type == "table") return SQLITE_CREATE_TABLE;
    if (type == "index") return SQLITE_CREATE_INDEX;
    if (type == "view") return SQLITE_CREATE_VIEW;
    if (type == "trigger") return SQLITE_CREATE_TRIGGER;
    return -1;
}

int authorize(void* self, int action, const char* a1, const char*, const char* database,
              const char* trigger) {
    auto* g = static_cast<Guard*>(self);
    const auto refuse = [&](const char* what) {
        if (g->refusal.empty()) g->refusal = what;
        return SQLITE_DENY;
    };
    switch (action) {
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_TRIGGER:
            if (action != expectedCode(g->object->type) || ++g->creates > 1 || !database ||
                std::string_view(database) != "main")
                return refuse("it creates something else");
            return SQLITE_OK;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            // Inside a trigger's body, or SQLite's own bookkeeping of the new object.
            if (trigger ||
                (a1 && (equalNoCase(a1, "sqlite_master") || equalNoCase(a1, "sqlite_temp_master"))))
                return SQLITE_OK;
            return refuse("it changes rows");
        case SQLITE_REINDEX:
            // Building the index being created.
            if (g->object->type == "index" && g->creates == 1) return SQLITE_OK;
            return refuse("it rebuilds indexes");
        case SQLITE_READ:
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            return refuse("it is not a plain CREATE statement");
    }
}

}  // namespace

int replayCreate(sqlite3* db, const SchemaObject& o, std::string& refusal) {
    Guard guard{&o};
    sqlite3_set_authorizer(db, &authorize, &guard);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, o.sql.c_str(), int(o.sql.size()), &stmt, &tail);
    if (rc == SQLITE_OK && tail &&
        std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        guard.refusal = "it holds more than one statement";
        rc = SQLITE_AUTH;
    }
    if (rc == SQLITE_OK && (!stmt || guard.creates != 1)) {
        if (guard.refusal.empty()) guard.refusal = "it creates nothing";
        rc = SQLITE_AUTH;
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    refusal = guard.refusal;
    return rc;
}

void KeepFunction::registerOn(sqlite3* db) {
    // Direct only: no view or trigger of the source can call it.
    sqlite3_create_function_v2(
        db, "tw_keep", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            auto* k = static_cast<KeepFunction*>(sqlite3_user_data(ctx));
            auto view = [](sqlite3_value* v) {
                const unsigned char* p = sqlite3_value_text(v);
                return std::string_view(reinterpret_cast<const char*>(p),
                                        p ? size_t(sqlite3_value_bytes(v)) : 0);
            };
            // Rows the walk never reaches: a key that is not text (NULL and numbers sort
            // before every text), or text not above the start key.
            if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || !(view(argv[0]) > k->above))
                return sqlite3_result_int(ctx, 1);
            // The walk reads the date as text; any other value is left to the walk.
            const int type = sqlite3_value_type(argv[1]);
            if (type != SQLITE_TEXT && type != SQLITE_NULL) return sqlite3_result_int(ctx, 1);
            std::string_view date = type == SQLITE_NULL ? std::string_view() : view(argv[1]);
            while (!date.empty() && date.back() == ' ') date.remove_suffix(1);
            const bool kept = !(date < k->from || date > k->to);
            if (!kept) ++k->dropped;
            sqlite3_result_int(ctx, kept);
        },
        nullptr, nullptr, nullptr);
}

int copyTable(sqlite3* db, const TablePlan& t, KeepFunction& keep,
              const std::function<void(std::uint64_t)>& onStep) {
    std::string cols;
    for (const std::string& c : t.columns) cols += (cols.empty() ? "" : ", ") + quoteIdentifier(c);
    std::string sql = "INSERT INTO main." + quoteIdentifier(t.name) + "(" + cols + ") SELECT " +
                      cols + " FROM src." + quoteIdentifier(t.name);
    const bool steps = !t.rowid.empty();
    if (steps) sql += " NOT INDEXED WHERE " + t.rowid + " BETWEEN ?1 AND ?2";
    if (t.filter) {
        keep.above = t.filter->walkAbove;
        keep.from = t.filter->from;
        keep.to = t.filter->to;
        sql += std::string(steps ? " AND " : " WHERE ") + "tw_keep(" +
               quoteIdentifier(t.walkColumn) + ", " + quoteIdentifier(t.dateColumn) + ")";
    }
    Statement st(db, sql);
    if (!st.ok()) return st.prepareCode();
    if (!steps || t.maxRowid < t.minRowid) {
        const int rc = steps ? SQLITE_DONE : sqlite3_step(st.get());
        onStep(t.bytes);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // Steps of about 20,000 rowids, but never more than 10,000 steps for sparse rowids.
    const long double span = (long double)t.maxRowid - t.minRowid + 1;
    const std::int64_t step =
        std::max<std::int64_t>(20000, static_cast<std::int64_t>(span / 10000) + 1);
    std::uint64_t given = 0;
    for (long double lo = t.minRowid; lo <= t.maxRowid; lo += step) {
        const std::int64_t first = static_cast<std::int64_t>(lo);
        const std::int64_t last =
            lo + step - 1 >= t.maxRowid ? t.maxRowid : static_cast<std::int64_t>(lo + step - 1);
        sqlite3_bind_int64(st.get(), 1, first);
        sqlite3_bind_int64(st.get(), 2, last);
        const int rc = sqlite3_step(st.get());
        sqlite3_reset(st.get());
        if (rc != SQLITE_DONE) return rc;
        const auto upTo =
            static_cast<std::uint64_t>(t.bytes * (((long double)last - t.minRowid + 1) / span));
        onStep(upTo - given);
        given = upTo;
    }
    return SQLITE_OK;
}

}  // namespace db::detail
