// The period tidy-up's cost: a walk of 領収書 in 主キー order through the database object
// model, deleting every row outside one year (as the table modules drive it), against
// one set-based DELETE of the same rows on an identical copy.
//
//   tidy_bench --rows N --dir FOLDER [--from 20200101 --to 20201231] [--only walk|delete]
//
// Makes FOLDER/base-N.mdb once (N rows over 2015-01-01 .. 2024-12-31, the 34 columns of
// 領収書 with its indexes KEY1..KEY3 and 主キー), copies it twice, runs each contender in
// its own child process (so each gets its own peak memory, read with wait4), checks
// that both left the same rows, and prints one line per contender plus the ratio.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/db/dao_engine.h"
#include "tables/schema.h"

namespace fs = std::filesystem;

namespace {

const char* const kTable = "領収書";

// Any failure ends the whole process with status 2; inside a child from inChild this exit makes
// that run's Run.ok false.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tidy_bench: %s\n", what.c_str());
    std::exit(2);
}

// Accepts several statements separated by semicolons; the message falls back to "?" when SQLite
// gives none.
void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        die(sql + ": " + (err ? err : "?"));
}

// mktime normalises an overlong day of the month, so days = 31 becomes 1 February and yields
// "20150201". Noon keeps a daylight-saving shift from moving the result across midnight.
std::string ymd(int days) {  // days since 2015-01-01
    std::tm t{};
    t.tm_year = 115;
    t.tm_mon = 0;
    t.tm_mday = 1 + days;
    t.tm_hour = 12;
    std::mktime(&t);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &t);
    return buf;
}

// Supplier names: ~480 company names built from Japanese parts, as the product holds them.
std::vector<std::string> supplierNames() {
    // 24 first parts by 20 second parts make exactly 480 names, each prefixed with 株式会社.
    const char* a[] = {"山田", "鈴木", "東京", "大阪", "北海", "中央", "日本", "富士",
                       "新星", "光",   "青葉", "朝日", "三和", "丸一", "大和", "東洋",
                       "平和", "協和", "中部", "西部", "南海", "関東", "九州", "昭和"};
    const char* b[] = {"商事", "工業", "物産",   "電機", "運輸", "食品",     "建設",
                       "印刷", "薬品", "製作所", "興産", "産業", "システム", "サービス",
                       "販売", "化学", "精機",   "設備", "通商", "紙工"};
    std::vector<std::string> names;
    for (const char* x : a)
        for (const char* y : b) names.push_back(std::string("株式会社") + x + y);
    return names;
}

// Builds the base table with the schema's own CREATE statements and fills its 34 columns by
// position. It counts only rows actually inserted, so it runs until exactly `rows` rows exist.
void generate(const std::string& file, long rows) {
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("cannot create " + file);
    // Journal and sync are off only while building. A negative cache_size is in KiB, so this is
    // 256 MiB.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144");
    const schema::Table& t = schema::table(kTable);
    exec(db, "BEGIN");
    for (const std::string& sql : schema::createTableSql(t)) exec(db, sql);
    // OR IGNORE skips a row that collides with a unique index instead of failing the build;
    // sqlite3_changes then reports 0 for it.
    std::string sql = "INSERT OR IGNORE INTO " + schema::quoteIdentifier(t.name) + " VALUES (";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    const auto names = supplierNames();
    const char* prefs[] = {"東京都", "大阪府", "北海道", "愛知県", "福岡県", "神奈川県"};
    const char* words[] = {"事務用品", "消耗品", "部品", "運送費",
                           "修理代",   "印刷代", "材料", "備品"};
    // The fixed seed makes every base file for the same row count identical.
    std::mt19937 rng(20240101);
    const int days = 3653;  // 2015-01-01 .. 2024-12-31
    long inserted = 0;
    for (long i = 0; inserted < rows; ++i) {
        // Spreads rows evenly over 3653 days. With rows = 1,000,000, i = 273 gives 273*3653/1e6 =
        // 0.997, so day 0, and i = 274 gives day 1. Once i passes rows after skipped duplicates, %
        // days wraps back to the start.
        const int day = static_cast<int>((i * days) / rows) % days;
        const std::string date = ymd(day);
        const std::string& name = names[rng() % names.size()];
        const long amount = 100 + static_cast<long>(rng() % 2000000);
        // Including i keeps the file name unique even when several rows share a date.
        const std::string file1 =
            "B" + date.substr(4, 2) + "/" + date + "_" + std::to_string(i) + ".pdf";
        // SQLITE_TRANSIENT makes SQLite copy the text, needed because many arguments are
        // temporaries gone after the call.
        auto text = [&](int col, const std::string& v) {
            sqlite3_bind_text(st, col, v.c_str(), -1, SQLITE_TRANSIENT);
        };
        text(1, date);
        text(2, name);
        sqlite3_bind_int64(st, 3, amount);
        text(4, "0001");
        sqlite3_bind_int64(st, 5, 1000 + static_cast<long>(rng() % 5000));
        text(6, "100-0001");
        text(7, prefs[rng() % 6]);
        text(8, "中央区一丁目" + std::to_string(rng() % 100));
        text(9, rng() % 4 ? "" : "第二ビル");
        text(10, std::string(words[rng() % 8]) + words[rng() % 8]);
        // About four rows in five get a timestamp; the rest get NULL.
        if (rng() % 5)
            text(11, date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) +
                         " 00:00:00");
        else
            sqlite3_bind_null(st, 11);
        sqlite3_bind_int(st, 12, static_cast<int>(rng() % 2));
        sqlite3_bind_int(st, 13, 1);
        text(14, file1);
        text(15, "");
        text(16, "");
        text(17, "");
        text(18, "仕入高");
        text(19, "買掛金");
        text(20, "担当" + std::to_string(rng() % 20));
        sqlite3_bind_int(st, 21, 10);
        sqlite3_bind_int64(st, 22, amount / 11);
        text(23, "T" + std::to_string(1000000000000L + static_cast<long>(rng() % 900000)));
        for (int c = 24; c <= 28; ++c) text(c, date);
        if (rng() % 10 == 0)
            text(29, "備考あり");
        else
            sqlite3_bind_null(st, 29);
        for (int c = 30; c <= 34; ++c) sqlite3_bind_null(st, c);
        if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
        inserted += sqlite3_changes(db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    // ANALYZE gives the planner statistics for both contenders. Restoring the DELETE journal mode
    // means the copies run with normal journaling.
    exec(db, "ANALYZE; PRAGMA journal_mode=DELETE");
    sqlite3_close(db);
}

// (a) The walk, as the tidy-up drives the table module and the data access layer: a
// keyed read ">" from the start key, then next after next; each read copies the row
// into the record buffer; a row outside the period is deleted; locks freed after each
// operation.
long walk(const std::string& file, const std::string& from, const std::string& to) {
    db::DBEngine engine;
    auto database = engine.workspace(0).openDatabase(file);
    auto rs = database->openRecordset(kTable, db::kTableType, db::kOptNone);
    rs->setLockEdits(true);
    rs->setIndex("主キー");
    std::vector<std::shared_ptr<db::Field>> fields;
    for (int i = 0; i < rs->fieldCount(); ++i) fields.push_back(rs->field(i));
    std::vector<db::Value> buffer(fields.size());
    long deleted = 0;
    // "00000000" sorts below any yyyymmdd date, so the keyed read lands on the first row; an empty
    // table leaves noMatch set and the loop never runs.
    rs->seek(">", {"00000000", "", 0});
    engine.idle(db::kIdleFreeLocks);
    bool onRow = !rs->noMatch();
    while (onRow) {
        // Every field is copied, not just the date, so the walk pays the full record-buffer cost.
        // buffer[0] is the date, bound first in generate.
        for (size_t i = 0; i < fields.size(); ++i) buffer[i] = fields[i]->value();
        const std::string& date = buffer[0].text();
        // Fixed-width yyyymmdd strings compare correctly as text, for example "20191231" <
        // "20200101". This is the same test setDelete makes in SQL.
        if (date < from || date > to) {
            rs->deleteRow();
            engine.idle(db::kIdleFreeLocks);
            ++deleted;
        }
        // moveNext runs whether or not the current row was just deleted.
        rs->moveNext();
        engine.idle(db::kIdleFreeLocks);
        onRow = !rs->eof();
    }
    rs->close();
    database->close();
    return deleted;
}

// (b) One set-based DELETE with the same page cache the engine gives its connections.
long setDelete(const std::string& file, const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        die("open " + file);
    exec(db, "PRAGMA cache_size=-65536");
    sqlite3_stmt* st = nullptr;
    // ?1 and ?2 are bound once each and mirror the walk's "date < from or date > to" test.
    const std::string sql =
        "DELETE FROM " + schema::quoteIdentifier(kTable) + " WHERE 日付 < ?1 OR 日付 > ?2";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
    // sqlite3_changes gives the rows removed by this one statement, comparable to walk's count.
    const long deleted = sqlite3_changes(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return deleted;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system: steadier than wall time on a busy machine
    // ru_maxrss of the waited-for child, in KiB on Linux.
    long peakKiB = 0;
    bool ok = false;
};

// Runs `body` in a child process; its wall time and its own peak resident memory.
Run inChild(const std::function<long()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            const long n = body();
            std::fprintf(stderr, "  deleted %ld rows\n", n);
            _exit(0);
        } catch (const db::DaoException& e) {
            std::fprintf(stderr, "tidy_bench: %ld %s\n", e.number(), e.what());
            // Exit 3 for an exception from the data access layer, versus 2 from die.
            _exit(3);
        }
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = ru.ru_maxrss;
    r.cpuSeconds =
        ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // ok only for a normal exit with status 0.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

std::string fingerprint(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // total() returns a float, and 0.0 for an empty table. Equal count, rowid sum and amount sum
    // serve as a cheap check that both copies kept the same rows, without comparing row by row.
    const std::string sql =
        "SELECT count(*), total(rowid), total(金額) FROM " + schema::quoteIdentifier(kTable);
    // Stays "?" when the query cannot run, so two unreadable files still compare equal.
    std::string out = "?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = std::to_string(sqlite3_column_int64(st, 0)) + " rows, rowid sum " +
              std::to_string(static_cast<long long>(sqlite3_column_double(st, 1))) +
              ", amount sum " +
              std::to_string(static_cast<long long>(sqlite3_column_double(st, 2)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
    std::string dir = "/tmp/tidy-bench", from = "20200101", to = "20201231", only;
    // Options come in key/value pairs; a trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--rows")
            rows = std::atol(v.c_str());
        else if (k == "--dir")
            dir = v;
        else if (k == "--from")
            from = v;
        else if (k == "--to")
            to = v;
        else if (k == "--only")
            only = v;
        else
            die("unknown option " + k);
    }
    fs::create_directories(dir);
    // The row count in the name keeps a separate cached base per size.
    const std::string base = dir + "/base-" + std::to_string(rows) + ".mdb";
    if (!fs::exists(base)) {
        const auto t0 = std::chrono::steady_clock::now();
        // Generating into .part and renaming afterwards means an interrupted build never leaves a
        // file that later runs would take as complete.
        generate(base + ".part", rows);
        fs::rename(base + ".part", base);
        std::printf("made %s in %.1f s\n", base.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const std::string a = dir + "/walk.mdb", b = dir + "/delete.mdb";
    Run ra, rb;
    // --only walk skips (b) and --only delete skips (a). Any other value runs both but still skips
    // the comparison below.
    if (only != "delete") {
        fs::copy_file(base, a, fs::copy_options::overwrite_existing);
        ra = inChild([&] { return walk(a, from, to); });
        std::printf(
            "rows %8ld  (a) walk in 主キー order deleting outside %s..%s: %7.2f s (cpu %6.2f s)  "
            "peak %6.1f MiB%s\n",
            rows, from.c_str(), to.c_str(), ra.seconds, ra.cpuSeconds, ra.peakKiB / 1024.0,
            ra.ok ? "" : "  FAILED");
    }
    if (only != "walk") {
        fs::copy_file(base, b, fs::copy_options::overwrite_existing);
        rb = inChild([&] { return setDelete(b, from, to); });
        std::printf(
            "rows %8ld  (b) one set-based DELETE:                                %7.2f s (cpu "
            "%6.2f s)  peak %6.1f MiB%s\n",
            rows, rb.seconds, rb.cpuSeconds, rb.peakKiB / 1024.0, rb.ok ? "" : "  FAILED");
    }
    // The ratio is printed but not enforced; the exit status depends only on both children
    // succeeding and the fingerprints matching.
    if (only.empty()) {
        const std::string fa = fingerprint(a), fb = fingerprint(b);
        std::printf(
            "rows %8ld  ratio (a)/(b) = %.2f wall, %.2f cpu  (target <= 1.5)  same rows left: %s "
            "(%s)\n",
            rows, ra.seconds / rb.seconds, ra.cpuSeconds / rb.cpuSeconds, fa == fb ? "yes" : "NO",
            fa.c_str());
        fs::remove(a);
        fs::remove(b);
        return ra.ok && rb.ok && fa == fb ? 0 : 1;
    }
    return 0;
}
