/*
 * Helpers that build and inspect SQLite files directly, outside the engine under test, plus a
 * forked child process for tests that need another program holding the file. execSql and column
 * each open and close their own connection per call, and scalar and rowsOf are built on column.
 * walkTidy drives the engine itself through an indexed recordset, idling after each row. Child
 * runs a body in a forked process and keeps that process alive until kill or destruction.
 */
#include "db_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace dbtest {

void execSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // SQL errors are recorded as test failures without stopping the test.
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
}

std::vector<std::string> column(const std::string& file, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Opens with SQLITE_OPEN_READWRITE and no create flag, so a missing file is reported rather
    // than created empty.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // A SQL NULL comes back as the text "NULL".
            out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::int64_t scalar(const std::string& file, const std::string& sql) {
    auto c = column(file, sql);
    // No rows gives -1. Text that is not a number makes std::stoll throw.
    return c.empty() ? -1 : std::stoll(c.front());
}

long walkTidy(const std::string& file, const std::string& table, const std::string& index,
              const std::vector<db::Value>& startKey, int dateColumn, const std::string& from,
              const std::string& to) {
    db::DBEngine engine;
    auto rs = engine.workspace(0).openDatabase(file)->openRecordset(table, db::kTableType, 0);
    rs->setIndex(index);
    auto date = rs->field(dateColumn);
    long deleted = 0;
    // Starts at the first row whose key is greater than startKey. With no such row, noMatch ends
    // the loop before any row is read.
    rs->seek(">", startKey);
    // The comma operator moves to the next row, then tests eof.
    for (bool onRow = !rs->noMatch(); onRow; onRow = (rs->moveNext(), !rs->eof())) {
        const db::Value v = date->value();
        std::string text = v.isText() ? v.text() : v.toString();
        // Strips trailing spaces before the text comparison. An all-space value becomes "",
        // because npos + 1 is 0.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text < from || text > to) {
            rs->deleteRow();
            ++deleted;
        }
        engine.idle(db::kIdleFreeLocks);
    }
    rs->close();
    return deleted;
}

std::vector<std::string> rowsOf(const std::string& file, const std::string& table) {
    auto quoted = [](const std::string& name) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string sql = "SELECT quote(";
    const auto names = column(file, "SELECT name FROM pragma_table_info('" + table + "')");
    for (size_t i = 0; i < names.size(); ++i)
        sql += (i ? ") || ',' || quote(" : "") + quoted(names[i]);
    sql += ") FROM " + quoted(table);
    auto rows = column(file, sql);
    std::sort(rows.begin(), rows.end());
    return rows;
}

Child::Child(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The child is killed when its parent dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
        close(fds[0]);
        body();
        // After the body runs, the child signals through the pipe and then waits forever, so
        // connections and locks the body opened stay held.
        char ready = 1;
        if (write(fds[1], &ready, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(fds[1]);
    char ready = 0;
    // The parent blocks here until the child's body has finished.
    if (read(fds[0], &ready, 1) != 1) ADD_FAILURE() << "the child did not get ready";
    close(fds[0]);
}

Child::~Child() {
    kill();
}

void Child::kill() {
    // A pid_ of zero or less means the child was already killed or never forked, which makes
    // repeated calls harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the child so no zombie is left.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string numberedRows(int n) {
    // Keys run from 1 to n, each with a 100-digit zero-padded value.
    return "CREATE TABLE t(k INTEGER, v TEXT); CREATE INDEX \"t.KEY1\" ON t(k);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n) + ") INSERT INTO t SELECT i, printf('%0100d', i) FROM n;";
}

std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Only file names are kept, in a sorted set.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace dbtest
