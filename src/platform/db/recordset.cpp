// Table-type recordset: a cursor that remembers the current row's key and rowid and finds
// its neighbours with short "LIMIT 1" probes, so no SELECT stays open between calls.
//
// Order is the index's key columns (NULL before every value, as SQLite's own index order
// has it) with rowid as the final tiebreak, which is also how SQLite stores every index
// entry. "Next after (v, r)" is the first hit of:
//   1. same key, later rowid            k1 IS ?v1 AND ... AND kn IS ?vn AND rowid > ?r
//   2. the next distinct key: when no vi is NULL and all parts ascend in their column's own
//      collation, one row-value probe
//      (k1..kn) > (v1..vn); otherwise the NULL-aware arms P(n-1) .. P(0), where P(j) keeps
//      the first j parts equal (IS) and asks for the part j+1 to come after vj+1.
// A row-value comparison alone would skip rows after a NULL key (it yields NULL, not true),
// which is why the arms exist; the arms alone cost extra probes on a unique key.

#include <algorithm>
#include <cstdio>

#include "platform/db/objects.h"

namespace db::detail {
namespace {

const char* const kSource = "DAO.Recordset";

enum class Position { Row, Deleted, Before, After, None };

bool asciiEqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<DateTime> parseDate(const std::string& text) {
    DateTime d;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &d.year, &d.month, &d.day,
                              &d.hour, &d.minute, &d.second, &tail);
    if (n == 6 || (n == 3 && text.size() == 10)) {
        if (n == 3) d.hour = d.minute = d.second = 0;
        if (d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31) return d;
    }
    return std::nullopt;
}

// One condition of a probe's WHERE with the values it binds, in order.
struct Where {
    std::vector<std::string> terms;
    std::vector<const Cell*> binds;
    void add(std::string term, const Cell* bind = nullptr) {
        terms.push_back(std::move(term));
        if (bind) binds.push_back(bind);
    }
    std::string sql() const {
        std::string s;
        for (const auto& t : terms) s += (s.empty() ? " WHERE " : " AND ") + t;
        return s;
    }
};

class FieldImpl;

}  // namespace

class RecordsetImpl : public Recordset, public std::enable_shared_from_this<RecordsetImpl> {
public:
    RecordsetImpl(std::shared_ptr<EngineState> state, std::shared_ptr<Connection> conn,
                  TableInfo table, bool readOnly, int options)
        : state_(std::move(state)), conn_(std::move(conn)), table_(std::move(table)),
          readOnly_(readOnly), lockEdits_(true) {
        (void)options;  // deny-write and see-changes need nothing: SQLite locks the file
        select_ = "SELECT rowid, * FROM " + quoteIdentifier(table_.name);
    }

    int type() const override { return kTableType; }
    const std::string& name() const override { return table_.name; }
    const std::string& index() const override { return indexName_; }

    void setIndex(const std::string& indexName) override {
        requireOpen();
        const IndexInfo* found = nullptr;
        for (const auto& ix : table_.indexes)
            if (ix.name == indexName) found = &ix;
        for (const auto& ix : table_.indexes)
            if (!found && asciiEqualNoCase(ix.name, indexName)) found = &ix;
        if (!found) fail(kErrNotAnIndex, indexName);
        index_ = found;
        indexName_ = found->name;
        if (!first(true)) setEmpty();
    }

    void setLockEdits(bool pessimistic) override {
        requireOpen();
        lockEdits_ = pessimistic;
    }
    bool lockEdits() const override { return lockEdits_; }
    int editMode() const override { return kEditNone; }

    void moveFirst() override {
        requireOpen();
        if (!first(true)) {
            setEmpty();
            fail(kErrNoCurrentRecord);
        }
    }

    void moveLast() override {
        requireOpen();
        if (!first(false)) {
            setEmpty();
            fail(kErrNoCurrentRecord);
        }
    }

    void moveNext() override { move(true); }
    void movePrevious() override { move(false); }

    void seek(const std::string& comparison, const std::vector<Value>& keys) override {
        requireOpen();
        if (!index_) fail(kErrNoCurrentIndex);
        const size_t n = index_->parts.size();
        if (keys.size() > n) fail(kErrInvalidArgument);
        std::vector<Cell> v(n);  // missing key parts count as NULL
        for (size_t i = 0; i < keys.size(); ++i) v[i] = Cell::fromValue(keys[i]);
        bool found = false;
        if (comparison == "=") {
            found = probe(sameKey(v), true);
        } else if (comparison == ">=") {
            found = probe(sameKey(v), true) || distinct(true, v);
        } else if (comparison == ">") {
            found = distinct(true, v);
        } else if (comparison == "<=") {
            found = probe(sameKey(v), false) || distinct(false, v);
        } else if (comparison == "<") {
            found = distinct(false, v);
        } else {
            fail(kErrInvalidArgument);
        }
        noMatch_ = !found;
        if (!found) {
            position_ = Position::None;
            row_.clear();
        }
    }

    bool bof() const override { return bof_; }
    bool eof() const override { return eof_; }
    bool noMatch() const override { return noMatch_; }

    void deleteRow() override {
        requireOpen();
        if (position_ == Position::Deleted) fail(kErrRecordDeleted);
        if (position_ != Position::Row) fail(kErrNoCurrentRecord);
        if (readOnly_ || conn_->readOnly()) fail(kErrReadOnly);
        conn_->beginDeletion(state_->sink, kSource);
        sqlite3_stmt* stmt = prepared(
            "DELETE FROM " + quoteIdentifier(table_.name) + " WHERE rowid = ?1");
        StatementUse use(stmt);
        sqlite3_bind_int64(stmt, 1, rowid_);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) failSqlite(rc, numberForWriteFailure(rc));
        // Someone else removed it since we landed on it.
        if (sqlite3_changes(conn_->handle()) == 0) fail(kErrRecordDeleted);
        position_ = Position::Deleted;
        conn_->deletionDone();
    }

    void cancelUpdate(int kind) override {
        requireOpen();
        (void)kind;  // no AddNew/Edit exists in this model, so nothing is ever pending
        fail(kErrUpdateWithoutEdit);
    }

    void close() override {
        if (!closed_) {
            closed_ = true;
            row_.clear();
            position_ = Position::None;
        }
        if (!conn_) return;
        // A refused commit raises 3186 and keeps the connection, so closing again retries.
        conn_->commit(state_->sink, kSource);
        conn_.reset();
    }

    void closeQuietly() noexcept {
        closed_ = true;
        row_.clear();
        position_ = Position::None;
        conn_.reset();
    }

    int fieldCount() const override { return static_cast<int>(table_.columns.size()); }
    std::shared_ptr<Field> field(int position) override;
    std::shared_ptr<Field> field(const std::string& name) override;

    Value fieldValue(int position) {
        requireOpen();
        if (position_ == Position::Deleted) fail(kErrRecordDeleted);
        if (position_ != Position::Row) fail(kErrNoCurrentRecord);
        const Cell& c = row_[static_cast<size_t>(position)];
        switch (c.type) {
        case SQLITE_INTEGER:
            return Value(c.integer);
        case SQLITE_FLOAT:
            return Value(c.real);
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            if (table_.columns[static_cast<size_t>(position)].isDate)
                if (auto d = parseDate(c.bytes)) return Value(*d);
            return Value(c.bytes);
        default:
            return Value();
        }
    }

    [[noreturn]] void fail(long number, const std::string& name = std::string()) const {
        state_->sink.fail(number, describe(number, name), kSource);
    }
    const std::shared_ptr<EngineState>& state() const { return state_; }

    void setOwner(std::shared_ptr<void> owner) { owner_ = std::move(owner); }

    // Positions on the first row in table order; used once the recordset is made.
    void start() {
        if (!first(true)) setEmpty();
    }

private:
    void requireOpen() const {
        if (closed_) fail(kErrObjectClosed);
    }

    [[noreturn]] void failSqlite(int rc, long number) const {
        state_->sink.failSqlite(rc, sqlite3_errmsg(conn_->handle()), number, describe(number),
                                kSource);
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        sqlite3_stmt* stmt = conn_->statement(sql);
        if (!stmt) failSqlite(sqlite3_extended_errcode(conn_->handle()), kErrDiskIo);
        return stmt;
    }

    size_t partCount() const { return index_ ? index_->parts.size() : 0; }

    std::string keyExpr(size_t i) const {
        const IndexPart& p = index_->parts[i];
        if (p.columnCollation) return quoteIdentifier(p.column);
        return quoteIdentifier(p.column) + " COLLATE " + quoteIdentifier(p.collation);
    }

    std::string orderBy(bool forward) const {
        std::string s = " ORDER BY ";
        for (size_t i = 0; i < partCount(); ++i) {
            const bool desc = index_->parts[i].descending != !forward;
            s += keyExpr(i) + (desc ? " DESC, " : ", ");
        }
        return s + (forward ? "rowid" : "rowid DESC") + " LIMIT 1";
    }

    // Runs one probe; on a hit the row becomes current.
    bool probe(const Where& where, bool forward) {
        sqlite3_stmt* stmt = prepared(select_ + where.sql() + orderBy(forward));
        StatementUse use(stmt);
        for (size_t i = 0; i < where.binds.size(); ++i) where.binds[i]->bind(stmt, int(i) + 1);
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) failSqlite(rc, numberForWriteFailure(rc));
        rowid_ = sqlite3_column_int64(stmt, 0);
        row_.resize(table_.columns.size());
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = Cell::fromColumn(stmt, int(i) + 1);
        position_ = Position::Row;
        bof_ = eof_ = false;
        return true;
    }

    Where sameKey(const std::vector<Cell>& v, size_t count = SIZE_MAX) const {
        Where w;
        for (size_t i = 0; i < std::min(count, v.size()); ++i) w.add(keyExpr(i) + " IS ?", &v[i]);
        return w;
    }

    bool first(bool forward) { return probe(Where{}, forward); }

    // The first row whose key lies after (forward) or before (backward) the key v.
    bool distinct(bool forward, const std::vector<Cell>& v) {
        const size_t n = v.size();
        const bool anyNull = std::any_of(v.begin(), v.end(), [](const Cell& c) { return c.isNull(); });
        const bool plain = std::all_of(index_->parts.begin(), index_->parts.end(), [](const IndexPart& p) {
            return !p.descending && p.columnCollation;
        });
        if (forward && n > 1 && !anyNull && plain) {
            std::string lhs, rhs;
            Where w;
            for (size_t i = 0; i < n; ++i) {
                lhs += (i ? ", " : "") + keyExpr(i);
                rhs += i ? ", ?" : "?";
                w.binds.push_back(&v[i]);
            }
            w.terms.push_back("(" + lhs + ") > (" + rhs + ")");
            return probe(w, true);
        }
        for (size_t j = n; j-- > 0;) {
            // Nearer alternatives first: for an ascending part, values before NULL.
            const bool later = forward != index_->parts[j].descending;
            const std::string e = keyExpr(j);
            std::vector<std::pair<std::string, const Cell*>> alternatives;
            if (later) {
                if (v[j].isNull()) alternatives.push_back({e + " IS NOT NULL", nullptr});
                else alternatives.push_back({e + " > ?", &v[j]});
            } else if (!v[j].isNull()) {
                alternatives.push_back({e + " < ?", &v[j]});
                alternatives.push_back({e + " IS NULL", nullptr});
            }
            for (const auto& [term, bind] : alternatives) {
                Where w = sameKey(v, j);
                w.add(term, bind);
                if (probe(w, forward)) return true;
            }
        }
        return false;
    }

    std::vector<Cell> currentKey() const {
        std::vector<Cell> v;
        for (size_t i = 0; i < partCount(); ++i) v.push_back(row_[keyColumn(i)]);
        return v;
    }

    size_t keyColumn(size_t part) const {
        const std::string& name = index_->parts[part].column;
        for (size_t c = 0; c < table_.columns.size(); ++c)
            if (table_.columns[c].name == name) return c;
        return 0;  // loadTable keeps only indexes over table columns
    }

    // The row after (or before) the current or just-deleted one.
    bool neighbour(bool forward) {
        const std::vector<Cell> v = currentKey();
        const Cell rowid{SQLITE_INTEGER, rowid_, 0, {}};
        const bool anyNull = std::any_of(v.begin(), v.end(), [](const Cell& c) { return c.isNull(); });
        if (!(index_ && index_->unique && !anyNull)) {
            Where w = sameKey(v);
            w.add(forward ? "rowid > ?" : "rowid < ?", &rowid);
            if (probe(w, forward)) return true;
        }
        return index_ && distinct(forward, v);
    }

    void move(bool forward) {
        requireOpen();
        const bool atEnd = forward ? eof_ : bof_;
        if (atEnd || position_ == Position::None) fail(kErrNoCurrentRecord);
        bool found;
        if (position_ == Position::Before || position_ == Position::After)
            found = first(forward);  // from before the first row forward, or after the last back
        else
            found = neighbour(forward);
        if (found) return;
        row_.clear();
        position_ = forward ? Position::After : Position::Before;
        if (forward) eof_ = true;
        else bof_ = true;
    }

    void setEmpty() {
        row_.clear();
        position_ = Position::After;
        bof_ = eof_ = true;
    }

    std::shared_ptr<EngineState> state_;
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<void> owner_;
    TableInfo table_;
    bool readOnly_;
    bool lockEdits_;
    std::string select_;
    const IndexInfo* index_ = nullptr;
    std::string indexName_;
    bool closed_ = false;
    Position position_ = Position::None;
    bool bof_ = false, eof_ = false, noMatch_ = false;
    std::int64_t rowid_ = 0;
    std::vector<Cell> row_;
    std::vector<std::shared_ptr<Field>> fields_;
};

namespace {

class FieldImpl : public Field {
public:
    FieldImpl(std::weak_ptr<RecordsetImpl> rs, std::shared_ptr<EngineState> state, int position,
              std::string name)
        : rs_(std::move(rs)), state_(std::move(state)), position_(position), name_(std::move(name)) {}
    const std::string& name() const override { return name_; }
    Value value() const override {
        auto rs = rs_.lock();
        if (!rs) state_->sink.fail(kErrObjectClosed, describe(kErrObjectClosed), "DAO.Field");
        return rs->fieldValue(position_);
    }

private:
    std::weak_ptr<RecordsetImpl> rs_;
    std::shared_ptr<EngineState> state_;
    int position_;
    std::string name_;
};

}  // namespace

std::shared_ptr<Field> RecordsetImpl::field(int position) {
    requireOpen();
    if (position < 0 || position >= fieldCount()) fail(kErrItemNotFound);
    if (fields_.empty()) fields_.resize(table_.columns.size());
    auto& f = fields_[static_cast<size_t>(position)];
    if (!f)
        f = std::make_shared<FieldImpl>(weak_from_this(), state_, position,
                                        table_.columns[static_cast<size_t>(position)].name);
    return f;
}

std::shared_ptr<Field> RecordsetImpl::field(const std::string& name) {
    requireOpen();
    for (size_t i = 0; i < table_.columns.size(); ++i)
        if (table_.columns[i].name == name) return field(static_cast<int>(i));
    for (size_t i = 0; i < table_.columns.size(); ++i)
        if (asciiEqualNoCase(table_.columns[i].name, name)) return field(static_cast<int>(i));
    fail(kErrItemNotFound);
}

std::shared_ptr<RecordsetImpl> makeRecordset(std::shared_ptr<EngineState> state,
                                             std::shared_ptr<Connection> conn,
                                             std::shared_ptr<void> owner, TableInfo table,
                                             bool readOnly, int options) {
    auto rs = std::make_shared<RecordsetImpl>(std::move(state), std::move(conn), std::move(table),
                                              readOnly, options);
    rs->setOwner(std::move(owner));
    rs->start();
    return rs;
}

void closeRecordsetQuietly(RecordsetImpl& rs) noexcept { rs.closeQuietly(); }

std::shared_ptr<Recordset> asRecordset(std::shared_ptr<RecordsetImpl> rs) { return rs; }

}  // namespace db::detail
