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

std::string readOnlyUri(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
                           (c == '/' && !(i == 1 && path[0] == '/'));
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?mode=ro";
}

TablePlan* SchemaPlan::find(const std::string& table) {
    for (TablePlan& t : tables)
        if (t.name == table) return &t;
    for (TablePlan& t : tables)
        if (equalNoCase(t.name, table)) return &t;
    return nullptr;
}

bool readSettings(sqlite3* db, SchemaPlan& plan, std::string& why) {
    int rc = SQLITE_OK;
    plan.pageSize = pragmaValue(db, "page_size", rc);
    plan.autoVacuum = pragmaValue(db, "auto_vacuum", rc);
    plan.userVersion = pragmaValue(db, "user_version", rc);
    plan.applicationId = pragmaValue(db, "application_id", rc);
    plan.defaultCacheSize = pragmaValue(db, "default_cache_size", rc);
    plan.bytes = static_cast<std::uint64_t>(pragmaValue(db, "page_count", rc) * plan.pageSize);
    if (rc != SQLITE_OK) why = "cannot read the source's settings";
    return rc == SQLITE_OK;
}

bool readSchema(sqlite3* db, SchemaPlan& plan, std::string& why) {
    int rc = SQLITE_OK;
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
    t.byRanges = false;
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
    bool textKey = false;
    int position = 0;
    if (rc == SQLITE_OK && usable)
        rc = query(db,
                   "SELECT name, upper(type) FROM pragma_table_xinfo(?1, 'src') WHERE hidden = 0 "
                   "ORDER BY cid",
                   {t.name}, [&](sqlite3_stmt* s) {
                       const std::string name = text(s, 0), type = text(s, 1);
                       ++position;
                       // The walk reads the date by its position when the filter gives one.
                       const bool isDate = f.datePosition > 0 ? position == f.datePosition
                                                              : equalNoCase(name, f.dateColumn);
                       // A column declared DATE or TIME is read as a date, not as its text.
                       if (isDate && type.find("DATE") == std::string::npos &&
                           type.find("TIME") == std::string::npos)
                           t.dateColumn = name;
                       // Text affinity (SQLite's rule): every value stored there that is not
                       // NULL or a blob is text.
                       if (equalNoCase(name, t.walkColumn))
                           textKey = type.find("INT") == std::string::npos &&
                                     (type.find("CHAR") != std::string::npos ||
                                      type.find("CLOB") != std::string::npos ||
                                      type.find("TEXT") != std::string::npos);
                   });
    if (rc != SQLITE_OK || !usable || first || t.dateColumn.empty()) {
        why = "the walk's index or the date column is not as the filter says";
        return false;
    }
    t.walkIndex = stored;
    t.byRanges = textKey && equalNoCase(t.walkColumn, t.dateColumn);
    return true;
}

namespace {

struct Guard {
    const SchemaObject* object;
    int creates = 0;
    std::string created;  // the name of the object it creates
    std::string refusal;
};

int expectedCode(const std::string& type) {
    if (type == "table") return SQLITE_CREATE_TABLE;
    if (type == "index") return SQLITE_CREATE_INDEX;
    if (type == "view") return SQLITE_CREATE_VIEW;
    if (type == "trigger") return SQLITE_CREATE_TRIGGER;
    return -1;
}

int authorize(void* self, int action, const char* a1, const char* a2, const char* database,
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
            // What SQLite makes itself for the table being created: the indexes of its
            // UNIQUE and PRIMARY KEY constraints, and the sequence table of AUTOINCREMENT.
            if (g->object->type == "table" && g->creates == 1 && database &&
                std::string_view(database) == "main" && a1 &&
                ((action == SQLITE_CREATE_INDEX && a2 && g->created == a2 &&
                  std::string_view(a1).starts_with("sqlite_autoindex_" + g->created + "_")) ||
                 (action == SQLITE_CREATE_TABLE && equalNoCase(a1, "sqlite_sequence"))))
                return SQLITE_OK;
            if (a1 && g->creates == 0) g->created = a1;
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
            if ((++k->calls & 4095) == 0 && k->onCalls) k->onCalls(k->calls);
            auto view = [](sqlite3_value* v) {
                const unsigned char* p = sqlite3_value_text(v);
                return std::string_view(reinterpret_cast<const char*>(p),
                                        p ? size_t(sqlite3_value_bytes(v)) : 0);
            };
            const int keyType = sqlite3_value_type(argv[0]);
            if (k->tallyRanges) {
                // The ranges (in the index's BINARY order): NULL, numbers and text up to the
                // start key; text above it within from .. to + "\xff"; blobs.
                bool in = keyType != SQLITE_TEXT;
                if (!in) {
                    const std::string_view key = view(argv[0]);
                    in = !(key > k->above) || (key >= k->from && key <= k->highest);
                }
                k->inRanges += in;
            }
            // Rows the walk never reaches: a key that is not text (NULL and numbers sort
            // before every text), or text not above the start key.
            if (keyType != SQLITE_TEXT || !(view(argv[0]) > k->above))
                return sqlite3_result_int(ctx, 1);
            // The walk reads the date as text; any other value is left to the walk.
            const int type = sqlite3_value_type(argv[1]);
            if (type != SQLITE_TEXT && type != SQLITE_NULL) return sqlite3_result_int(ctx, 1);
            std::string_view date = type == SQLITE_NULL ? std::string_view() : view(argv[1]);
            while (!date.empty() && date.back() == ' ') date.remove_suffix(1);
            sqlite3_result_int(ctx, !(date < k->from || date > k->to));
        },
        nullptr, nullptr, nullptr);
}

namespace {

// The ranges of the walk's index that can hold rows to keep when the walk keeps rows by its
// own text key w, in the index's order: NULL; numbers and text up to the start key (never
// reached); text from `from` to `to` followed by anything (a text whose trailing blanks cut
// off lies in [from, to] only if it lies in [from, to + "\xff"]: blanks sort below every
// printable character); blobs. Every row tw_keep keeps lies in one of them.
//
// Each range is counted through the index alone (the index's own pages, never the table's);
// the copy's scan of the table counts its rows in the same ranges (tw_keep's tally). Two
// different counts mean an index that does not hold the table's rows: the walk would see
// other rows than the table holds, and the copy's rebuilt index would hide the damage from
// every later check.
int countThroughIndex(sqlite3* db, const TablePlan& t, std::uint64_t& indexed) {
    const std::string w = quoteIdentifier(t.walkColumn) + " COLLATE BINARY";
    const std::string ranges[] = {
        quoteIdentifier(t.walkColumn) + " IS NULL",
        w + " <= ?1",
        w + " > ?1 AND " + w + " >= ?2 AND " + w + " <= ?3",
        w + " >= x''",
    };
    const std::string above = t.filter->walkAbove, lowest = t.filter->from,
                      highest = t.filter->to + "\xff";
    const std::string* binds[] = {&above, &lowest, &highest};
    indexed = 0;
    for (const std::string& range : ranges) {
        Statement st(db, "SELECT count(*) FROM src." + quoteIdentifier(t.name) + " INDEXED BY " +
                             quoteIdentifier(t.walkIndex) + " WHERE " + range);
        if (!st.ok()) return st.prepareCode();
        const int count = sqlite3_bind_parameter_count(st.get());
        for (int i = 0; i < count && i < 3; ++i)
            sqlite3_bind_text64(st.get(), i + 1, binds[i]->data(), binds[i]->size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8);
        if (const int rc = sqlite3_step(st.get()); rc != SQLITE_ROW) return rc;
        indexed += static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 0));
    }
    return SQLITE_OK;
}

// All rows (less what the filter leaves out) in steps of rowids, for the progress.
int copyBySteps(sqlite3* db, const TablePlan& t, std::string sql,
                const std::function<void(std::uint64_t)>& onStep, std::uint64_t& copied) {
    const bool steps = !t.rowid.empty();
    if (steps) sql += " NOT INDEXED WHERE " + t.rowid + " BETWEEN ?1 AND ?2";
    if (t.filter)
        sql += std::string(steps ? " AND " : " WHERE ") + "tw_keep(" +
               quoteIdentifier(t.walkColumn) + ", " + quoteIdentifier(t.dateColumn) + ")";
    Statement st(db, sql);
    if (!st.ok()) return st.prepareCode();
    if (!steps || t.maxRowid < t.minRowid) {
        const int rc = steps ? SQLITE_DONE : sqlite3_step(st.get());
        copied += static_cast<std::uint64_t>(sqlite3_changes64(db));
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
        copied += static_cast<std::uint64_t>(sqlite3_changes64(db));
        const auto upTo =
            static_cast<std::uint64_t>(t.bytes * (((long double)last - t.minRowid + 1) / span));
        onStep(upTo - given);
        given = upTo;
    }
    return SQLITE_OK;
}

}  // namespace

int copyTable(sqlite3* db, const TablePlan& t, KeepFunction& keep,
              const std::function<void(std::uint64_t)>& onStep, TableCopied& counted,
              std::string& damage) {
    counted = {t.name, 0, 0};
    std::string cols;
    for (const std::string& c : t.columns) cols += (cols.empty() ? "" : ", ") + quoteIdentifier(c);
    const std::string sql = "INSERT INTO main." + quoteIdentifier(t.name) + "(" + cols +
                            ") SELECT " + cols + " FROM src." + quoteIdentifier(t.name);
    if (t.filter) {
        keep.above = t.filter->walkAbove;
        keep.from = t.filter->from;
        keep.to = t.filter->to;
    }
    std::uint64_t indexed = 0;
    if (t.filter && t.byRanges) {
        if (const int rc = countThroughIndex(db, t, indexed); rc != SQLITE_OK) return rc;
        keep.highest = t.filter->to + "\xff";
        keep.inRanges = 0;
        keep.tallyRanges = true;
    }
    const int rc = copyBySteps(db, t, sql, onStep, counted.copied);
    keep.tallyRanges = false;
    if (rc != SQLITE_OK || !t.filter) {
        counted.inSource = counted.copied;
        return rc;
    }
    if (t.byRanges && keep.inRanges != indexed) {
        damage = "its index '" + t.walkIndex + "' does not agree with its table '" + t.name +
                 "' (" + std::to_string(indexed) +
                 " rows found through the index where the table holds " +
                 std::to_string(keep.inRanges) + ")";
        return SQLITE_CORRUPT_INDEX;
    }
    // What was left out is counted in the same snapshot of the source.
    return query(db, "SELECT count(*) FROM src." + quoteIdentifier(t.name), {},
                 [&](sqlite3_stmt* s) {
                     counted.inSource = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
                 });
}

}  // namespace db::detail
