/*
 * Implements the engine behind the DAO-style interface. DBEngine owns an Impl holding the limits,
 * the EngineState whose sink collects errors, the single workspace, and weak lists of open
 * databases and connections. A workspace open calls back into Impl::open, which resolves the path,
 * reuses a live connection for the same file and mode or opens one, and wraps it in a new
 * DatabaseImpl. releaseAll, also run by the destructor, quietly closes every database still alive
 * and forgets all connections.
 */
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/db/objects.h"

namespace db {

DaoException::DaoException(long number, std::string description)
    : number_(number), description_(std::move(description)) {}

// Null gives an empty string; a real uses to_chars' shortest round-trip form, so 0.1 prints as
// "0.1"; any other value is treated as a date, printed as "2023-02-05 07:05:09".
std::string Value::toString() const {
    if (isNull()) return std::string();
    if (isText()) return text();
    if (isInteger()) return std::to_string(integer());
    if (isReal()) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, real());
        return std::string(buf, res.ptr);
    }
    const DateTime& d = date();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

namespace {

class WorkspaceImpl : public Workspace {
  public:
    using Opener = std::function<std::shared_ptr<Database>(const std::string&, bool)>;
    explicit WorkspaceImpl(Opener open) : open_(std::move(open)) {}
    std::shared_ptr<Database> openDatabase(const std::string& path) override;
    std::shared_ptr<Database> openDatabase(const std::string& path, bool exclusive, bool readOnly,
                                           const std::string& connect) override;

  private:
    Opener open_;
};

}  // namespace

struct DBEngine::Impl {
    explicit Impl(const EngineLimits& l) : limits(l) {}
    EngineLimits limits;
    std::shared_ptr<detail::EngineState> state = std::make_shared<detail::EngineState>();
    // The callback captures `this`; the workspace is a member of Impl, which lives on the heap
    // behind the unique_ptr, so the pointer stays valid as long as the workspace does.
    WorkspaceImpl workspace{
        [this](const std::string& path, bool readOnly) { return open(path, readOnly); }};
    std::vector<std::weak_ptr<detail::DatabaseImpl>> databases;
    // One connection per file (and mode), shared by every database object naming it.
    std::map<std::string, std::weak_ptr<detail::Connection>> connections;

    std::shared_ptr<Database> open(const std::string& path, bool readOnly) {
        std::error_code ec;
        const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        // A path that does not resolve is handed on unchanged: the open reports why.
        const std::string real = ec ? path : canonical.string();
        // The key separates path and mode with a newline, e.g. "x.db\n(ro)" and "x.db\n(rw)", so
        // read-only and read-write opens of one file get separate connections.
        const std::string key = real + (readOnly ? "\n(ro)" : "\n(rw)");
        std::shared_ptr<detail::Connection> conn;
        // An entry whose connection has expired locks to null and is replaced by a fresh open
        // below.
        if (auto it = connections.find(key); it != connections.end()) conn = it->second.lock();
        if (!conn) {
            conn = detail::Connection::open(state->sink, path, real, readOnly, limits);
            connections[key] = conn;
        }
        auto db = std::make_shared<detail::DatabaseImpl>(state, conn, path, readOnly);
        // Expired entries are dropped before each push, so the list holds only databases opened
        // since and still alive.
        std::erase_if(databases, [](const auto& w) { return w.expired(); });
        databases.push_back(db);
        return db;
    }
};

namespace {

std::shared_ptr<Database> WorkspaceImpl::openDatabase(const std::string& path) {
    return open_(path, false);
}

std::shared_ptr<Database> WorkspaceImpl::openDatabase(const std::string& path, bool exclusive,
                                                      bool readOnly, const std::string& connect) {
    // Exclusive opens are taken as shared ones: SQLite locks per transaction, and this
    // program never asks for exclusive use. The connect text names no option we need.
    (void)exclusive;
    (void)connect;
    return open_(path, readOnly);
}

}  // namespace

DBEngine::DBEngine() : DBEngine(EngineLimits{}) {}

DBEngine::DBEngine(const EngineLimits& limits) : impl_(std::make_unique<Impl>(limits)) {}

DBEngine::~DBEngine() {
    releaseAll();
}

Workspace& DBEngine::workspace(int index) {
    // Only index 0 exists; any other is reported through the sink as kErrItemNotFound before the
    // one workspace is returned.
    if (index != 0)
        impl_->state->sink.fail(kErrItemNotFound, detail::describe(kErrItemNotFound),
                                "DAO.DBEngine");
    return impl_->workspace;
}

void DBEngine::idle(int action) {
    (void)action;  // free-locks is the only action; no read statement stays open anyway
    // Erase returns the next iterator, so entries whose connection has gone are removed during the
    // same pass that idles the live ones.
    for (auto it = impl_->connections.begin(); it != impl_->connections.end();) {
        if (auto conn = it->second.lock()) {
            conn->idle();
            ++it;
        } else {
            it = impl_->connections.erase(it);
        }
    }
}

const std::vector<Error>& DBEngine::errors() const {
    return impl_->state->sink.errors;
}

// Databases are closed before the connection map is cleared; noexcept because the destructor calls
// it.
void DBEngine::releaseAll() noexcept {
    for (auto& w : impl_->databases)
        if (auto db = w.lock()) db->closeQuietly();
    impl_->databases.clear();
    impl_->connections.clear();
}

}  // namespace db
