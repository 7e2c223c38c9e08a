// The whole year copy and tidy-up of a sample installation, against its physical limit and
// against the set-based peer, with the same page cache on every side.
//
//   tidyup_bench --rows N --dir FOLDER [--from 20200101 --to 20201231] [--rounds R]
//                [--whole 1] [--steps 1] [--only a|b|c]
//
// Makes FOLDER/inst-N once with mksample (N rows in 領収書 over 2015..2024, the other tables
// proportionate) and runs, each in its own child process (its own peak memory, read with
// wait4; wall and CPU time), interleaved R times:
//   (c) the limit: only the rows the period keeps, written to new files (the tables, the
//       kept rows, then the indexes; no journal, one sync at the end);
//   (a) the year copy as the program makes it: the three databases copied leaving out what
//       the walk would delete (db::snapshotCopy with the walks' filters), then the real
//       Bk_TidyUp through the table modules and the data access layer;
//   (b) the peer: one set-based DELETE per table on whole copies (copied before the clock
//       starts);
//   and with --whole 1 also (w): a whole copy, then Bk_TidyUp (what the program did before).
// It checks that all of them leave the same rows in all eight tables, and prints the
// ratios (a)/(c) (goal <= 3) and (a)/(b) (goal <= 0.3), the copies' size against a VACUUM
// INTO of them (goal <= 1.1), peak memory, time per row, and the machine's load.

#include "dao/cmndao.h"
#include "platform/db/dao_engine.h"
#include "platform/ui/shell.h"
#include "sample.h"
#include "tables/schema.h"
#include "tables/tidy_up.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tidyup_bench: %s\n", what.c_str());
    std::exit(2);
}

// A screen that is not there: a message box means the run failed.
class BenchShell : public ui::Shell {
  public:
    int msgBox(const QString& text, int, const QString& title) override {
        std::fprintf(stderr, "box [%s] %s\n", qPrintable(title), qPrintable(text));
        return ui::kAnswerCancel;
    }
    // With --steps, each step's time goes to stderr when the next one starts.
    void setProgress(const QString& text) override {
        const auto now = Clock::now();
        if (showSteps && !progress_.isEmpty())
            std::fprintf(stderr, "    %-40s %7.2f s\n", qPrintable(progress_),
                         std::chrono::duration<double>(now - since_).count());
        progress_ = text;
        since_ = now;
    }
    bool showSteps = false;
    QString progress() const override { return progress_; }
    QString message() const override { return {}; }
    void setMessage(const QString&) override {}
    void yield() override {}
    ui::Pointer pointer() const override { return ui::Pointer::Busy; }
    void setPointer(ui::Pointer) override {}
    QString exeName() const override { return QStringLiteral("Tarnwick"); }
    void onEnd(std::function<void()> release) override { hooks_.push_back(std::move(release)); }
    [[noreturn]] void endNow(int) override {
        for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) (*it)();
        std::_Exit(3);
    }

  private:
    QString progress_;
    Clock::time_point since_;
    std::vector<std::function<void()>> hooks_;
};

struct Run {
    double seconds = 0, cpu = 0;
    long peakKiB = 0;
    bool ok = false;
};

Run inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const int rc = body();
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec +
            (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.peakKiB = use.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

const schema::Database kDbs[] = {schema::Database::Main, schema::Database::Log,
                                 schema::Database::Classification};
bool gSteps = false;
const int kCacheKiB = 65536;  // the data access layer's cache per connection, on every side

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        die(sql.substr(0, 80) + ": " + (err ? err : "?"));
}

void syncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0 || ::fsync(fd) != 0) die("sync " + file.string());
    ::close(fd);
}

std::string dateOf(const schema::Table& t) {
    return schema::quoteIdentifier(t.columns[static_cast<size_t>(t.dateColumn - 1)].name);
}

void execBound(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(s, int(i) + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) die(sql.substr(0, 80) + ": " + sqlite3_errmsg(db));
    sqlite3_finalize(s);
}

// (c) Only the kept rows, into new files: the cheapest way to the same rows.
int keepRowsLimit(const fs::path& data, const fs::path& out, const std::string& from,
                  const std::string& to) {
    fs::create_directories(out);
    for (schema::Database d : kDbs) {
        const std::string name = schema::defaultFileName(d);
        sqlite3* db = nullptr;
        if (sqlite3_open((out / name).c_str(), &db) != SQLITE_OK) die("open " + name);
        exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                     std::to_string(kCacheKiB));
        execBound(db, "ATTACH ?1 AS src", {(data / name).string()});
        exec(db, "BEGIN");
        for (const schema::Table* t : schema::tablesOf(d)) {
            const auto ddl = schema::createTableSql(*t);
            exec(db, ddl.front());
            execBound(db,
                      "INSERT INTO main." + schema::quoteIdentifier(t->name) +
                          " SELECT * FROM src." + schema::quoteIdentifier(t->name) + " WHERE " +
                          dateOf(*t) + " BETWEEN ?1 AND ?2",
                      {from, to});
            for (size_t i = 1; i < ddl.size(); ++i) exec(db, ddl[i]);
        }
        exec(db, "COMMIT; PRAGMA journal_mode=DELETE");
        sqlite3_close(db);
        syncFile(out / name);
    }
    return 0;
}

int tidyUp(const fs::path& data, const std::string& from, const std::string& to) {
    BenchShell shell;
    shell.showSteps = gSteps;
    dao::CMNDAO dao(shell, QString::fromStdString(data.string() + "/"));
    tables::BkCopyList copies;
    for (size_t i = 0; i < 3; ++i) {
        const QString name = QString::fromStdString(schema::defaultFileName(kDbs[i]));
        copies[i] = {QString::fromStdString((data / name.toStdString()).string()), name,
                     name.chopped(4)};
    }
    tables::TidyUp tidy(dao, shell, QString::fromStdString(data.string() + "/BKUP/"), copies);
    tidy.Bk_TidyUp(QString::fromStdString(from), QString::fromStdString(to));
    return shell.progress() == QStringLiteral("各テーブルの整理　終了") ? 0 : 1;
}

// (a) and (w): the year copy into out/BKUP (filtered or whole), then the real tidy-up.
int yearCopy(const fs::path& data, const fs::path& out, const std::string& from,
             const std::string& to, bool filtered) {
    const auto t0 = Clock::now();
    fs::create_directories(out / "BKUP");
    std::uint64_t leftOut = 0;
    for (schema::Database d : kDbs) {
        const std::string name = schema::defaultFileName(d);
        db::CopyOptions options;
        if (filtered)
            options.filters =
                tables::rowFilters(d, QString::fromStdString(from), QString::fromStdString(to));
        const db::CopyResult r =
            db::snapshotCopy((data / name).string(), (out / "BKUP" / name).string(), options);
        if (!r.ok()) die(r.message);
        leftOut += r.rowsLeftOut;
    }
    const auto t1 = Clock::now();
    const int rc = tidyUp(out, from, to);
    std::printf("      copy %.2f s (%llu rows left out), tidy-up %.2f s\n",
                std::chrono::duration<double>(t1 - t0).count(),
                static_cast<unsigned long long>(leftOut),
                std::chrono::duration<double>(Clock::now() - t1).count());
    return rc;
}

// (b) One set-based DELETE per table, deleting the rows the walk deletes.
int setDeletes(const fs::path& bkup, const std::string& from, const std::string& to) {
    for (schema::Database d : kDbs) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((bkup / schema::defaultFileName(d)).c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            die("open");
        exec(db, "PRAGMA cache_size=-" + std::to_string(kCacheKiB));
        for (const schema::Table* t : schema::tablesOf(d)) {
            std::string where = dateOf(*t) + " < ?1 OR " + dateOf(*t) + " > ?2";
            if (t->name.find("BLOG") != std::string::npos)
                where = schema::quoteIdentifier(t->columns[0].name) + " > '0' AND (ifnull(" +
                        dateOf(*t) + ", '') < ?1 OR " + dateOf(*t) + " > ?2)";
            const std::string sql =
                "DELETE FROM " + schema::quoteIdentifier(t->name) + " WHERE " + where;
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
                die(sqlite3_errmsg(db));
            sqlite3_bind_text(s, 1, from.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, to.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db));
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    return 0;
}

double scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    double v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_double(s, 0);
    sqlite3_finalize(s);
    return v;
}

// Per table: rows, the sum of 金額, the first and last date: the same rows or not.
std::string fingerprint(const fs::path& bkup) {
    std::string out;
    for (schema::Database d : kDbs) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((bkup / schema::defaultFileName(d)).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        for (const schema::Table* t : schema::tablesOf(d)) {
            const std::string sql = "SELECT count(*) || '/' || total(\"金額\") || '/' || min(" +
                                    dateOf(*t) + ") || '/' || max(" + dateOf(*t) + ") FROM " +
                                    schema::quoteIdentifier(t->name);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
            if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
                out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(" ");
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    return out;
}

// The copies' size against a VACUUM INTO of them, and their free pages.
void sizes(const fs::path& bkup, double& ratio, double& freeShare) {
    std::uintmax_t copies = 0, vacuumed = 0;
    double freePages = 0, pages = 0;
    for (schema::Database d : kDbs) {
        const fs::path file = bkup / schema::defaultFileName(d), v = bkup / "vacuumed.tmp";
        fs::remove(v);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        freePages += scalar(db, "PRAGMA freelist_count");
        pages += scalar(db, "PRAGMA page_count");
        exec(db, "VACUUM INTO '" + v.string() + "'");
        sqlite3_close(db);
        copies += fs::file_size(file);
        vacuumed += fs::file_size(v);
        fs::remove(v);
    }
    ratio = double(copies) / double(vacuumed);
    freeShare = freePages / pages;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

void line(const char* what, long rows, const Run& r) {
    std::printf("rows %8ld  %-44s %8.2f s  cpu %7.2f s  peak %6.1f MiB  %5.2f us/row%s\n", rows,
                what, r.seconds, r.cpu, r.peakKiB / 1024.0, r.seconds * 1e6 / double(rows),
                r.ok ? "" : "  FAILED");
}

void copyDatabases(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (schema::Database d : kDbs)
        fs::copy_file(from / schema::defaultFileName(d), to / schema::defaultFileName(d));
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
    int rounds = 1;
    bool whole = false;
    std::string only;
    std::string dir = "/tmp/tidyup-bench", from = "20200101", to = "20201231";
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
        else if (k == "--rounds")
            rounds = std::atoi(v.c_str());
        else if (k == "--whole")
            whole = v == "1";
        else if (k == "--steps")
            gSteps = v == "1";
        else if (k == "--only")
            only = v;
        else
            die("unknown option " + k);
    }
    for (const std::string& date : {from, to})
        if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos)
            die("--from and --to take yyyymmdd");
    const fs::path inst = fs::path(dir) / ("inst-" + std::to_string(rows));
    const fs::path data = inst / "DATA";
    if (!fs::exists(data / "ZNpdfBun.mdb")) {
        const auto t0 = Clock::now();
        mksample::Options o;
        o.dir = inst;
        o.rows = rows;
        o.years = 10;
        o.firstYear = 2015;
        o.pdfsPerMonth = 0;
        std::string error;
        if (!mksample::makeInstallation(o, error)) die(error);
        std::printf("made %s in %.1f s\n", inst.c_str(),
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("load before: %s; keep %s..%s of 2015..2024; %d KiB cache on every side\n",
                load().c_str(), from.c_str(), to.c_str(), kCacheKiB);
    const fs::path a = fs::path(dir) / "run-a", b = fs::path(dir) / "run-b" / "BKUP",
                   c = fs::path(dir) / "run-c", w = fs::path(dir) / "run-w";
    bool same = true;
    if (!only.empty()) {  // one contender alone, e.g. under a profiler
        fs::remove_all(a);
        if (only == "b") copyDatabases(data, b);
        const Run r = only == "a"   ? inChild([&] { return yearCopy(data, a, from, to, true); })
                      : only == "b" ? inChild([&] { return setDeletes(b, from, to); })
                                    : inChild([&] { return keepRowsLimit(data, c, from, to); });
        line(only.c_str(), rows, r);
        return r.ok ? 0 : 1;
    }
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(c);
        const Run rc = inChild([&] { return keepRowsLimit(data, c, from, to); });
        line("(c) limit: kept rows into new files", rows, rc);
        fs::remove_all(a);
        const Run ra = inChild([&] { return yearCopy(data, a, from, to, true); });
        line("(a) year copy (filtered) + Bk_TidyUp", rows, ra);
        copyDatabases(data, b);
        const Run rb = inChild([&] { return setDeletes(b, from, to); });
        line("(b) set-based DELETE per table", rows, rb);
        const std::string fa = fingerprint(a / "BKUP");
        same = same && fa == fingerprint(b) && fa == fingerprint(c);
        if (whole) {
            fs::remove_all(w);
            const Run rw = inChild([&] { return yearCopy(data, w, from, to, false); });
            line("(w) whole copy + Bk_TidyUp (before)", rows, rw);
            same = same && fa == fingerprint(w / "BKUP");
            std::printf("rows %8ld  (w)/(c) = %.2f wall\n", rows, rw.seconds / rc.seconds);
        }
        double ratio = 0, freeShare = 0;
        sizes(a / "BKUP", ratio, freeShare);
        std::printf(
            "rows %8ld  (a)/(c) = %.2f wall, %.2f cpu (goal <= 3)   (a)/(b) = %.2f wall, %.2f cpu "
            "(goal <= 0.3)\n",
            rows, ra.seconds / rc.seconds, ra.cpu / rc.cpu, ra.seconds / rb.seconds,
            ra.cpu / rb.cpu);
        std::printf(
            "rows %8ld  copies %.3f x a VACUUM INTO of them (goal <= 1.1), %.2f %% free pages;"
            " same rows in all eight tables: %s\n",
            rows, ratio, freeShare * 100, same ? "yes" : "NO");
        if (!(ra.ok && rb.ok && rc.ok)) same = false;
    }
    std::printf("load after: %s\n", load().c_str());
    for (const fs::path& p : {a, b.parent_path(), c, w}) fs::remove_all(p);
    return same ? 0 : 1;
}
