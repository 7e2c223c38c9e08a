// How long the receipt system waits for the year copy: a writer commits one row to the
// main working database every 5 ms (rollback journal, as the product runs) while the three
// databases are copied as a pass copies them (db::snapshotCopy with the walks' filters).
// Printed in one run: the writer's longest commit during the copies, the time of a plain
// `cp` of the main database, and their ratio (goal: <= 1).
//   writer_stall --dir WORK [--rows N]     (the sample installation is made once in WORK)

#include "platform/db/database_files.h"
#include "sample.h"
#include "tables/schema.h"
#include "tables/tidy_up.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The time of `cp source target`, the target removed afterwards.
double plainCopy(const fs::path& source, const fs::path& target) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("cp", "cp", source.c_str(), target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = since(start);
    fs::remove(target);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = "/tmp/tarnwick-writer-stall";
    long rows = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir")) work = argv[i + 1];
        if (!std::strcmp(argv[i], "--rows")) rows = std::atol(argv[i + 1]);
    }
    const fs::path inst = work / ("sample-" + std::to_string(rows));
    const fs::path data = inst / "DATA";
    if (!fs::exists(data / "ZNpdf.mdb")) {
        mksample::Options o;
        o.dir = inst;
        o.rows = rows;
        o.years = 10;
        o.firstYear = 2015;
        o.pdfsPerMonth = 0;
        std::string error;
        if (!mksample::makeInstallation(o, error)) {
            std::fprintf(stderr, "mksample: %s\n", error.c_str());
            return 1;
        }
    }
    const fs::path bkup = work / "BKUP";
    fs::create_directories(bkup);
    const fs::path main = data / "ZNpdf.mdb";

    // The writer: one row a commit, every 5 ms, waiting as long as it must.
    std::atomic<bool> stop{false};
    double longest = 0;
    long commits = 0;
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(main.c_str(), &db);
        sqlite3_busy_timeout(db, 60000);
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        while (!stop) {
            const auto start = Clock::now();
            const int rc =
                sqlite3_exec(db,
                             "INSERT INTO \"領収書\"(\"日付\", \"仕入先名\", \"金額\") VALUES ("
                             "'20991231', 'stall-' || hex(randomblob(8)), 1)",
                             nullptr, nullptr, nullptr);
            const double took = since(start);
            if (rc != SQLITE_OK) std::fprintf(stderr, "writer: %s\n", sqlite3_errmsg(db));
            if (took > longest) longest = took;
            ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sqlite3_exec(db, "DELETE FROM \"領収書\" WHERE \"日付\" = '20991231'", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    });

    const schema::Database databases[] = {schema::Database::Main, schema::Database::Log,
                                          schema::Database::Classification};
    const auto copyStart = Clock::now();
    // As a pass does it: the three databases' snapshots at one moment, then the copies.
    std::vector<std::string> sources;
    for (schema::Database d : databases)
        sources.push_back((data / schema::defaultFileName(d)).string());
    db::SourceSnapshots snapshots;
    if (const db::CopyResult r = snapshots.take(sources, bkup.string(), 60000); !r.ok()) {
        std::fprintf(stderr, "snapshots: %s\n", r.message.c_str());
        stop = true;
        writer.join();
        return 1;
    }
    for (schema::Database d : databases) {
        const std::string name = schema::defaultFileName(d);
        db::CopyOptions options;
        options.filters = tables::rowFilters(d, "20240101", "20241231");
        options.busyWaitMs = 60000;
        options.snapshots = &snapshots;
        const db::CopyResult r =
            db::snapshotCopy((data / name).string(), (bkup / name).string(), options);
        if (!r.ok()) {
            std::fprintf(stderr, "copy of %s: %s\n", name.c_str(), r.message.c_str());
            stop = true;
            writer.join();
            return 1;
        }
    }
    const double copies = since(copyStart);
    stop = true;
    writer.join();

    const double cp = plainCopy(main, bkup / "cp-of-ZNpdf.mdb");
    std::printf("rows %ld, ZNpdf.mdb %.0f MB: copies %.2f s, writer %ld commits\n", rows,
                fs::file_size(main) / 1e6, copies, commits);
    std::printf(
        "writer's longest commit %.3f s; cp of ZNpdf.mdb %.3f s; ratio %.2f (goal <= 1) %s\n",
        longest, cp, longest / cp, longest <= cp ? "met" : "MISSED");
    return 0;
}
