// Table-type recordset: a cursor that remembers the current row's key and rowid and finds
// its neighbours with short "LIMIT 1" probes (probe_sql.h), so no SELECT stays open between
// calls.
//
// "Next after (v, r)" is the first hit of:
//   1. same key, later rowid (skipped on a unique index whose key holds no NULL);
//   2. the next distinct key: when no vi is NULL and all parts ascend in their column's own
//      collation, one row-value probe; otherwise the NULL-aware arms P(n-1) .. P(0), where
//      P(j) keeps the first j parts equal (IS) and asks for the part j+1 to come after vj+1.
// A row-value comparison alone would skip rows after a NULL key (it yields NULL, not true),
// which is why the arms exist; the arms alone cost extra probes on a unique key.
//
// Read-ahead: each probe's hits are a contiguous run of the index order, so a forward
// probe made inside a transaction of the connection (its read transaction or its deletion
// batch) fetches up to kReadAhead rows at once (stepped to the end and reset at once, like
// every probe) and MoveNext serves the following ones from memory. They stay exact while
// that transaction lasts: no other program can change what this connection sees, so only
// deletions through it can change rows, and any deletion but that of the current row by
// this recordset drops the read-ahead.

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/db/date_text.h"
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

class FieldImpl;

}  // namespace

class RecordsetImpl : public Recordset, public std::enable_shared_from_this<RecordsetImpl> {
  public:
    RecordsetImpl(std::shared_ptr<EngineState> state, std::shared_ptr<Connection> conn,
                  TableInfo table, bool readOnly, int options)
        : state_(std::move(state)),
          conn_(std::move(conn)),
          table_(std::move(table)),
          readOnly_(readOnly),
          lockEdits_(true) {
        (void)options;  // deny-write and see-changes need nothing: SQLite locks the file
        select_ = "SELECT rowid, * FROM " + quoteIdentifier(table_.name);
        tableId_ = conn_->tableId(table_.name);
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
        probes_.clear();
        rememberKeyColumns();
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
        std::vector<Cell> cells(n);  // missing key parts count as NULL
        for (size_t i = 0; i < keys.size(); ++i) cells[i] = Cell::fromValue(keys[i]);
        std::vector<const Cell*> v;
        for (const Cell& c : cells) v.push_back(&c);
        bool found = false;
        if (comparison == "=") {
            found = sameKey(true, v);
        } else if (comparison == ">=") {
            found = sameKey(true, v) || distinct(true, v);
        } else if (comparison == ">") {
            found = distinct(true, v);
        } else if (comparison == "<=") {
            found = sameKey(false, v) || distinct(false, v);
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
        // The rows read ahead follow the current one and are untouched by its deletion.
        const bool aheadCurrent =
            aheadSerial_ == conn_->transactionSerial() && aheadDeletions_ == conn_->deletions();
        conn_->beforeDeletion(state_->sink, kSource);
        if (!delete_)
            delete_ = prepared("DELETE FROM " + quoteIdentifier(table_.name) + " WHERE rowid = ?1");
        sqlite3_stmt* stmt = delete_;
        StatementUse use(stmt);
        sqlite3_bind_int64(stmt, 1, rowid_);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) failSqlite(rc, numberForWriteFailure(rc));
        // Someone else removed it since we landed on it.
        if (sqlite3_changes(conn_->handle()) == 0) fail(kErrRecordDeleted);
        position_ = Position::Deleted;
        conn_->deletionDone(tableId_, rowid_);
        if (aheadCurrent && aheadSerial_ == conn_->transactionSerial())
            aheadDeletions_ = conn_->deletions();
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
                if (table_.columns[static_cast<size_t>(position)].isDate) {
                    const DateText d = parseDateText(c.bytes);
                    if (d.kind == DateText::Empty) return Value();
                    if (d.kind == DateText::Date) return Value(d.date);
                }
                return Value(c.bytes);
            case SQLITE_BLOB:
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
        const std::string message = sqlite3_errmsg(conn_->handle());
        conn_->afterFailure(rc);  // no lock held while the caller reports
        state_->sink.failSqlite(rc, message, number, describe(number), kSource);
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        sqlite3_stmt* stmt = conn_->statement(sql);
        if (!stmt) failSqlite(sqlite3_extended_errcode(conn_->handle()), kErrDiskIo);
        return stmt;
    }

    size_t partCount() const { return index_ ? index_->parts.size() : 0; }

    static constexpr size_t kReadAhead = 32;

    // Runs `p` with binds_; on a hit the row becomes current. A forward probe inside a
    // transaction of the connection also fills the read-ahead. The SQL of a probe is
    // built and prepared once per recordset and index, not once per row.
    bool probe(Probe p) {
        dropReadAhead();
        conn_->beforeRead();
        const bool readAhead = p.forward && conn_->consistentReads();
        p.limit = readAhead ? kReadAhead : 1;
        sqlite3_stmt*& stmt = probes_[p.code()];
        if (!stmt) stmt = prepared(probeSql(select_, index_ ? index_->parts : noParts_, p));
        StatementUse use(stmt);
        for (size_t i = 0; i < binds_.size(); ++i) binds_[i]->bind(stmt, int(i) + 1);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) failSqlite(rc, numberForWriteFailure(rc));
        readRow(stmt, rowid_, row_);
        position_ = Position::Row;
        bof_ = eof_ = false;
        if (!readAhead) return true;
        size_t count = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (ahead_.size() <= count) ahead_.emplace_back();
            readRow(stmt, ahead_[count].rowid, ahead_[count].row);
            ++count;
        }
        // A failure here only costs the read-ahead; the row in hand is sound.
        if (rc != SQLITE_DONE) count = 0;
        aheadEnd_ = count;
        aheadNext_ = 0;
        aheadSerial_ = conn_->transactionSerial();
        aheadDeletions_ = conn_->deletions();
        return true;
    }

    void readRow(sqlite3_stmt* stmt, std::int64_t& rowid, std::vector<Cell>& row) const {
        rowid = sqlite3_column_int64(stmt, 0);
        row.resize(table_.columns.size());
        for (size_t i = 0; i < row.size(); ++i) row[i].assign(stmt, int(i) + 1);
    }

    void dropReadAhead() { aheadNext_ = aheadEnd_ = 0; }

    // The next row from the read-ahead, while it is still exact.
    bool nextFromReadAhead() {
        if (aheadNext_ >= aheadEnd_ || !conn_->consistentReads() ||
            aheadSerial_ != conn_->transactionSerial() || aheadDeletions_ != conn_->deletions()) {
            dropReadAhead();
            return false;
        }
        AheadRow& next = ahead_[aheadNext_++];
        rowid_ = next.rowid;
        row_.swap(next.row);
        position_ = Position::Row;
        bof_ = eof_ = false;
        return true;
    }

    bool first(bool forward) {
        binds_.clear();
        return probe({ProbeKind::First, forward});
    }

    // All key parts equal to `v` (IS, so NULL matches NULL); the first or last duplicate.
    bool sameKey(bool forward, const std::vector<const Cell*>& v) {
        binds_.assign(v.begin(), v.end());
        return probe({ProbeKind::SameKey, forward});
    }

    // The first row whose key lies after (forward) or before (backward) the key v.
    bool distinct(bool forward, const std::vector<const Cell*>& v) {
        const size_t n = v.size();
        const bool anyNull =
            std::any_of(v.begin(), v.end(), [](const Cell* c) { return c->isNull(); });
        const bool plain =
            std::all_of(index_->parts.begin(), index_->parts.end(),
                        [](const IndexPart& p) { return !p.descending && p.columnCollation; });
        if (forward && n > 1 && !anyNull && plain) {
            binds_.assign(v.begin(), v.end());
            return probe({ProbeKind::RowValue, true});
        }
        for (size_t j = n; j-- > 0;) {
            // Nearer alternatives first: for an ascending part, values before NULL.
            const bool later = forward != index_->parts[j].descending;
            ProbeTerm terms[2];
            size_t count = 0;
            if (later)
                terms[count++] = v[j]->isNull() ? ProbeTerm::IsNotNull : ProbeTerm::Above;
            else if (!v[j]->isNull()) {
                terms[count++] = ProbeTerm::Below;
                terms[count++] = ProbeTerm::IsNull;
            }
            for (size_t t = 0; t < count; ++t) {
                binds_.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(j));
                if (terms[t] == ProbeTerm::Above || terms[t] == ProbeTerm::Below)
                    binds_.push_back(v[j]);
                if (probe({ProbeKind::Arm, forward, terms[t], j})) return true;
            }
        }
        return false;
    }

    void rememberKeyColumns() {
        keyColumns_.clear();
        for (size_t part = 0; part < partCount(); ++part) {
            const std::string& name = index_->parts[part].column;
            size_t column = 0;
            for (size_t c = 0; c < table_.columns.size(); ++c)
                if (table_.columns[c].name == name) column = c;
            keyColumns_.push_back(column);
        }
    }

    // The row after (or before) the current or just-deleted one.
    bool neighbour(bool forward) {
        if (forward && nextFromReadAhead()) return true;
        // The probe overwrites row_, so the key it starts from is copied first.
        keyCopy_.resize(partCount());
        std::vector<const Cell*> v;
        for (size_t i = 0; i < partCount(); ++i) {
            keyCopy_[i] = row_[keyColumns_[i]];
            v.push_back(&keyCopy_[i]);
        }
        rowidCell_ = Cell{SQLITE_INTEGER, rowid_, 0, {}};
        const bool anyNull =
            std::any_of(v.begin(), v.end(), [](const Cell* c) { return c->isNull(); });
        if (!(index_ && index_->unique && !anyNull)) {
            binds_.assign(v.begin(), v.end());
            binds_.push_back(&rowidCell_);
            if (probe({ProbeKind::SameKeyRowid, forward})) return true;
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
        if (forward)
            eof_ = true;
        else
            bof_ = true;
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
    std::map<unsigned, sqlite3_stmt*> probes_;  // owned by the connection's cache
    const std::vector<IndexPart> noParts_;
    int tableId_ = 0;
    std::vector<const Cell*> binds_;
    sqlite3_stmt* delete_ = nullptr;  // owned by the connection's cache
    struct AheadRow {
        std::int64_t rowid = 0;
        std::vector<Cell> row;
    };
    std::vector<AheadRow> ahead_;  // buffers reused; valid entries [aheadNext_, aheadEnd_)
    size_t aheadNext_ = 0, aheadEnd_ = 0;
    std::uint64_t aheadSerial_ = 0, aheadDeletions_ = 0;
    std::vector<size_t> keyColumns_;
    std::vector<Cell> keyCopy_;
    Cell rowidCell_;
};

namespace {

class FieldImpl : public Field {
  public:
    FieldImpl(std::weak_ptr<RecordsetImpl> rs, std::shared_ptr<EngineState> state, int position,
              std::string name)
        : rs_(std::move(rs)),
          state_(std::move(state)),
          position_(position),
          name_(std::move(name)) {}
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

void closeRecordsetQuietly(RecordsetImpl& rs) noexcept {
    rs.closeQuietly();
}

std::shared_ptr<Recordset> asRecordset(std::shared_ptr<RecordsetImpl> rs) {
    return rs;
}

}  // namespace db::detail
