// The real period tidy-up (Bk_TidyUp through the table modules and the data access layer)
// on a sample installation, against set-based DELETEs of the same rows on identical copies.
//
//   tidyup_bench --rows N --dir FOLDER [--from 20200101 --to 20201231]
//
// Makes FOLDER/inst-N once with mksample (N rows in 領収書 over 2015..2024, the other tables
// proportionate), copies its three databases twice, runs each contender in its own child
// process (its own peak memory, read with wait4), checks that both left the same rows in
// all eight tables, and prints one line per contender plus the ratio.

#include "dao/cmndao.h"
#include "platform/ui/shell.h"
#include "sample.h"
#include "tables/schema.h"
#include "tables/tidy_up.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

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
        const auto now = std::chrono::steady_clock::now();
        if (showSteps && !progress_.isEmpty())
            std::fprintf(stderr, "  %-40s %7.2f s\n", qPrintable(progress_),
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
    std::chrono::steady_clock::time_point since_;
    std::vector<std::function<void()>> hooks_;
};

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

Run inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) std::_Exit(body());
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKiB = use.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

const char* const kFiles[] = {"ZNpdf.mdb", "ZNpdfLog.mdb", "ZNpdfBun.mdb"};

void copyDatabases(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const char* f : kFiles) fs::copy_file(from / f, to / f);
}

bool gSteps = false;

int tidyUp(const fs::path& data, const std::string& from, const std::string& to) {
    BenchShell shell;
    shell.showSteps = gSteps;
    dao::CMNDAO dao(shell, QString::fromStdString(data.string() + "/"));
    tables::BkCopyList copies;
    for (size_t i = 0; i < 3; ++i) {
        const QString name = QString::fromLatin1(kFiles[i]);
        copies[i] = {QString::fromStdString((data / kFiles[i]).string()), name, name.chopped(4)};
    }
    tables::TidyUp tidy(dao, shell, QString::fromStdString(data.string() + "/BKUP/"), copies);
    tidy.Bk_TidyUp(QString::fromStdString(from), QString::fromStdString(to));
    return shell.progress() == QStringLiteral("各テーブルの整理　終了") ? 0 : 1;
}

// The same rows the walk deletes: those reached from its start key whose date lies outside.
int setDeletes(const fs::path& bkup, const std::string& from, const std::string& to) {
    for (int k = 0; k < 3; ++k) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((bkup / kFiles[k]).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            die("open");
        for (const schema::Table* t : schema::tablesOf(static_cast<schema::Database>(k + 1))) {
            const std::string d =
                schema::quoteIdentifier(t->columns[static_cast<size_t>(t->dateColumn - 1)].name);
            std::string where = d + " < ?1 OR " + d + " > ?2";
            if (t->name.find("BLOG") != std::string::npos)
                where = schema::quoteIdentifier(t->columns[0].name) + " > '0' AND (ifnull(" + d +
                        ", '') < ?1 OR " + d + " > ?2)";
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

// Row count and rowid sum of every table, as one text.
std::string fingerprint(const fs::path& bkup) {
    std::string out;
    for (int k = 0; k < 3; ++k) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((bkup / kFiles[k]).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        for (const schema::Table* t : schema::tablesOf(static_cast<schema::Database>(k + 1))) {
            const std::string sql =
                "SELECT count(*), total(rowid) FROM " + schema::quoteIdentifier(t->name);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
            if (sqlite3_step(s) == SQLITE_ROW)
                out += std::to_string(sqlite3_column_int64(s, 0)) + "/" +
                       std::to_string(static_cast<long long>(sqlite3_column_double(s, 1))) + " ";
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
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
        else if (k == "--steps")
            gSteps = v == "1";
        else
            die("unknown option " + k);
    }
    const fs::path inst = fs::path(dir) / ("inst-" + std::to_string(rows));
    if (!fs::exists(inst / "DATA" / "ZNpdfBun.mdb")) {
        const auto t0 = std::chrono::steady_clock::now();
        mksample::Options o;
        o.dir = inst;
        o.rows = rows;
        o.years = 10;
        o.firstYear = 2015;
        o.pdfsPerMonth = 0;
        std::string error;
        if (!mksample::makeInstallation(o, error)) die(error);
        std::printf("made %s in %.1f s\n", inst.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const fs::path a = fs::path(dir) / "run-a" / "DATA", b = fs::path(dir) / "run-b" / "BKUP";
    copyDatabases(inst / "DATA", a / "BKUP");
    const Run ra = inChild([&] { return tidyUp(a, from, to); });
    std::printf("rows %8ld  (a) Bk_TidyUp, eight tables, keep %s..%s: %7.2f s  peak %6.1f MiB%s\n",
                rows, from.c_str(), to.c_str(), ra.seconds, ra.peakKiB / 1024.0,
                ra.ok ? "" : "  FAILED");
    copyDatabases(inst / "DATA", b);
    const Run rb = inChild([&] { return setDeletes(b, from, to); });
    std::printf(
        "rows %8ld  (b) set-based DELETE per table:              %7.2f s  peak %6.1f MiB%s\n", rows,
        rb.seconds, rb.peakKiB / 1024.0, rb.ok ? "" : "  FAILED");
    const std::string fa = fingerprint(a / "BKUP"), fb = fingerprint(b);
    std::printf("rows %8ld  ratio (a)/(b) = %.2f  (target <= 1.5)  same rows left: %s\n", rows,
                ra.seconds / rb.seconds, fa == fb ? "yes" : "NO");
    fs::remove_all(fs::path(dir) / "run-a");
    fs::remove_all(fs::path(dir) / "run-b");
    return ra.ok && rb.ok && fa == fb ? 0 : 1;
}
