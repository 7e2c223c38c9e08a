/*
 * Implements the suite's database helpers on the SQLite C API. makeDatabase builds a product
 * database through the sample generator, insertRow writes one row with typed defaults, execSql
 * runs raw SQL, and columnValues reads one column back in rowid order. Each helper opens its own
 * connection through Db, which closes it at scope exit, so no connection outlives a call.
 * LockHolder forks a child that holds a write transaction on a file until the parent tells it to
 * let go.
 */
#include "dao_fixture.h"

#include "sample.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {
namespace {

struct Db {
    sqlite3* db = nullptr;
    // Opens read-write without create, so a missing file throws. The 2000 ms busy timeout lets a
    // helper wait out a briefly held lock instead of failing at once.
    explicit Db(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        sqlite3_busy_timeout(db, 2000);
    }
    ~Db() { sqlite3_close(db); }
};

}  // namespace

void makeDatabase(const std::filesystem::path& file, schema::Database which) {
    // The folder is made first, so a nested path works.
    std::filesystem::create_directories(file.parent_path());
    std::string error;
    if (!mksample::createEmptyDatabase(file, static_cast<int>(which), error))
        throw std::runtime_error(error);
}

void insertRow(const std::filesystem::path& file, const schema::Table& table, const Row& row) {
    Db d(file);
    std::string sql = "INSERT INTO " + schema::quoteIdentifier(table.name) + " VALUES (";
    // One placeholder per schema column, in schema order: three columns give "?,?,?". The insert
    // relies on the file's columns being in that same order.
    for (size_t i = 0; i < table.columns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const schema::Column& c = table.columns[i];
        const int n = static_cast<int>(i + 1);
        auto it = row.find(c.name);
        // A missing cell becomes "" for text, NULL for a date and 0 for anything else.
        Cell cell = it != row.end()                ? it->second
                    : c.type == schema::Type::Text ? Cell(std::string())
                    : c.type == schema::Type::Date ? Cell(nullptr)
                                                   : Cell(std::int64_t{0});
        if (auto* t = std::get_if<std::string>(&cell))
            sqlite3_bind_text(s, n, t->c_str(), -1, SQLITE_TRANSIENT);
        else if (auto* v = std::get_if<std::int64_t>(&cell))
            sqlite3_bind_int64(s, n, *v);
        else
            sqlite3_bind_null(s, n);
    }
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    // The message is read from the connection, which is still open after the statement is
    // finalized.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(d.db));
}

void execSql(const std::filesystem::path& file, const std::string& sql) {
    Db d(file);
    char* msg = nullptr;
    if (sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        // sqlite3_exec may leave msg null, and then "?" is used; the message is freed before the
        // throw.
        std::string m = msg ? msg : "?";
        sqlite3_free(msg);
        throw std::runtime_error(m);
    }
}

std::vector<std::string> columnValues(const std::filesystem::path& file, const std::string& table,
                                      const std::string& column) {
    Db d(file);
    const std::string sql = "SELECT " + schema::quoteIdentifier(column) + " FROM " +
                            schema::quoteIdentifier(table) + " ORDER BY rowid";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(s, 0);
        // A NULL column value comes back as the literal "<NULL>".
        out.push_back(t ? reinterpret_cast<const char*>(t) : "<NULL>");
    }
    sqlite3_finalize(s);
    return out;
}

LockHolder::LockHolder(const std::filesystem::path& file) {
    // down carries the release byte from parent to child, and up carries the child's one-byte
    // report: 'k' if BEGIN IMMEDIATE took the write lock, 'x' if not.
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        sqlite3* db = nullptr;
        char ok = 'x';
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK)
            ok = 'k';
        if (write(up[1], &ok, 1) != 1) _exit(2);
        char c;
        // read returns 0 at end of file, which comes when the parent closes its end or exits, so
        // the child also lets go when the parent goes. Only a failed read (below 0) loops.
        while (read(down[0], &c, 1) < 0) {
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // _exit keeps the forked child from running the parent's exit handlers and destructors.
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    // Set before the report is checked, so release() can end and reap the child when the lock was
    // not taken.
    pid_ = pid;
    toChild_ = down[1];
    char c = 0;
    const bool got = read(up[0], &c, 1) == 1;
    close(up[0]);
    if (!got || c != 'k') {
        release();
        throw std::runtime_error("the second process could not take the write lock");
    }
}

void LockHolder::release() {
    if (pid_ <= 0) return;
    const char c = 'r';
    // If the byte cannot be written the child is killed; closing the pipe also gives it end of
    // file.
    if (write(toChild_, &c, 1) != 1) kill(pid_, SIGKILL);
    close(toChild_);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Resetting pid_ makes later calls and the destructor do nothing.
    pid_ = -1;
}

LockHolder::~LockHolder() {
    release();
}

}  // namespace testing_support
