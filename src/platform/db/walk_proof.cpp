// Whether a walk of a year copy would delete anything, told from the rows themselves
// without walking them through the object model.

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "platform/db/copy_plan.h"
#include "platform/db/database_files.h"
#include "platform/db/file_checks.h"
#include "platform/db/sqlite_support.h"

namespace db {
namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

struct Tally {
    const RowFilter* filter = nullptr;
    std::uint64_t reached = 0, open = 0;
};

std::string_view textOf(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return {reinterpret_cast<const char*>(p), p ? size_t(sqlite3_value_bytes(v)) : 0};
}

// tw_walk(key, date): tallies one row. The walk seeks above a start key whose first part
// is walkAbove, so a key that is NULL, a number (both sort before any text) or text below
// walkAbove is never reached. A key equal to walkAbove may be reached (the start key's
// other parts decide): it counts as reached. A reached row is settled only when its date is
// text or NULL and, read as the walk reads it (trailing blanks dropped, NULL as ""), lies
// in the period; a number or blob there is converted by the walk, so only the walk can
// tell.
void tallyRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* t = static_cast<Tally*>(sqlite3_user_data(ctx));
    const int keyType = sqlite3_value_type(argv[0]);
    const bool reached = keyType == SQLITE_BLOB ||
                         (keyType == SQLITE_TEXT && !(textOf(argv[0]) < t->filter->walkAbove));
    sqlite3_result_int(ctx, 0);
    if (!reached) return;
    ++t->reached;
    const int dateType = sqlite3_value_type(argv[1]);
    if (dateType != SQLITE_TEXT && dateType != SQLITE_NULL) {
        ++t->open;
        return;
    }
    std::string_view date = dateType == SQLITE_NULL ? std::string_view() : textOf(argv[1]);
    while (!date.empty() && date.back() == ' ') date.remove_suffix(1);
    if (date < t->filter->from || date > t->filter->to) ++t->open;
}

}  // namespace

WalkForecast forecastWalk(const std::string& path, const RowFilter& f) {
    WalkForecast r;
    const detail::FileFacts facts = detail::inspect(path);
    if (facts.kind != detail::FileKind::Database) {
        r.message = facts.message;
        return r;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        ":memory:", &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    Db db(raw);
    const auto failed = [&](const std::string& what) {
        r.message = what + " '" + path +
                    "': " + (db ? std::string(sqlite3_errmsg(db.get())) : sqlite3_errstr(rc));
        return r;
    };
    if (rc != SQLITE_OK) return failed("cannot open");
    sqlite3* d = db.get();
    sqlite3_db_config(d, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(d, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(d, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_busy_timeout(d, 250);
    {
        detail::Statement attach(d, "ATTACH ?1 AS src");
        const std::string uri = detail::readOnlyUri(path);
        if (attach.ok())
            sqlite3_bind_text64(attach.get(), 1, uri.data(), uri.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
        rc = attach.ok() ? sqlite3_step(attach.get()) : attach.prepareCode();
        if (rc != SQLITE_DONE) return failed("cannot read");
    }
    // The schema and the rows from one read transaction.
    if (sqlite3_exec(d, "BEGIN; SELECT count(*) FROM src.sqlite_schema", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return failed("cannot read");
    std::string encoding;
    {
        detail::Statement st(d, "PRAGMA src.encoding");
        if (st.ok() && sqlite3_step(st.get()) == SQLITE_ROW)
            encoding = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    }
    detail::SchemaPlan plan;
    std::string why;
    if (!detail::readSchema(d, plan, why)) return failed(why + " of");
    detail::TablePlan* t = plan.find(f.table);
    if (encoding != "UTF-8" || !t || !detail::filterApplies(d, *t, f, why)) {
        r.message = "'" + f.table + "' in '" + path +
                    "' is not as the walk needs it: " + (why.empty() ? "no such table" : why);
        return r;
    }
    Tally tally{&f};
    sqlite3_create_function_v2(d, "tw_walk", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, &tally, &tallyRow,
                               nullptr, nullptr, nullptr);
    // When the walk keeps rows by its own key, its index holds all that is read: the walk's
    // own path through the rows, read without the table.
    const std::string through = t->byRanges ? " INDEXED BY " + detail::quoteIdentifier(t->walkIndex)
                                            : std::string(" NOT INDEXED");
    detail::Statement st(d, "SELECT count(*), count(tw_walk(" +
                                detail::quoteIdentifier(t->walkColumn) + ", " +
                                detail::quoteIdentifier(t->dateColumn) + ")) FROM src." +
                                detail::quoteIdentifier(t->name) + through);
    rc = st.ok() ? sqlite3_step(st.get()) : st.prepareCode();
    if (rc != SQLITE_ROW) return failed("cannot read '" + f.table + "' in");
    r.rows = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 0));
    r.reached = tally.reached;
    r.open = tally.open;
    r.known = true;
    return r;
}

}  // namespace db
