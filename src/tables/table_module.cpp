/*
 * Implements the record buffer and the table module declared in table_module.h, which read one
 * table's rows through CMNDAO into typed members. TblInit turns the schema layout into field and
 * index definitions, and TblOpen runs it once. TblOpen then fills cursor 0 and opens the database.
 * RecFirst opens the recordset and loads its first row; RecRead seeks or moves and then loads. A
 * row is loaded column by column: RecDataGet takes the next field object's value, and store
 * converts it to the member's type.
 */
#include "tables/table_module.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tables {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A whole number from a field value, as the numeric members take it.
std::int64_t wholeNumber(const db::Value& v) {
    if (v.isInteger()) return v.integer();
    if (v.isReal()) {
        // nearbyint rounds in the current rounding mode, by default to nearest even: 2.5 gives 2,
        // 3.7 gives 4. The bound lies below the int64 limit, so the cast stays defined, and NaN
        // fails the test and counts as overflow.
        const double r = std::nearbyint(v.real());
        if (!(std::fabs(r) < 9.0e18)) throw dao::LayerError::overflow();
        return static_cast<std::int64_t>(r);
    }
    if (v.isText()) {
        bool ok = false;
        // Surrounding blanks are ignored, so " 42 " gives 42, while "4.2" or "" is a type
        // mismatch.
        const qlonglong n = QString::fromStdString(v.text()).trimmed().toLongLong(&ok);
        if (!ok) throw dao::LayerError::typeMismatch();
        return n;
    }
    // A date value, or anything else not handled above, ends up here; store catches NULL before
    // calling this.
    throw dao::LayerError::typeMismatch();
}

template <class Int>
Int narrow(std::int64_t n) {
    // 300 into uint8_t, or -1 into uint8_t, fails this range check and is reported as overflow
    // rather than wrapping.
    if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
        throw dao::LayerError::overflow();
    return static_cast<Int>(n);
}

// A date from a field value. The engine reads the forms a Japanese product writes as dates;
// anything else in a date column (a number, text that names no date) is no date, and the
// member is left empty: the walk never compares this column, so it must not stop on it.
std::optional<db::DateTime> dateOf(const db::Value& v) {
    if (v.isDate()) return v.date();
    return std::nullopt;
}

// Turns a member back into a seek key, widening each integer width to int64; an empty date gives
// the default Value.
db::Value keyValue(const Member& m) {
    if (const auto* s = std::get_if<QString>(&m)) return db::Value(s->toStdString());
    if (const auto* l = std::get_if<std::int32_t>(&m))
        return db::Value(static_cast<std::int64_t>(*l));
    if (const auto* i = std::get_if<std::int16_t>(&m))
        return db::Value(static_cast<std::int64_t>(*i));
    if (const auto* b = std::get_if<std::uint8_t>(&m))
        return db::Value(static_cast<std::int64_t>(*b));
    const auto& d = std::get<std::optional<db::DateTime>>(m);
    return d ? db::Value(*d) : db::Value();
}

}  // namespace

Member emptyMember(schema::Type type) {
    switch (type) {
        case schema::Type::Text:
            return QString();
        case schema::Type::Long:
            return std::int32_t{0};
        case schema::Type::Integer:
            return std::int16_t{0};
        case schema::Type::Byte:
            return std::uint8_t{0};
        case schema::Type::Date:
            return std::optional<db::DateTime>{};
    }
    // Reached only for a Type value outside the enumerators.
    return QString();
}

// ---- Record ----------------------------------------------------------------------------

Record::Record(const schema::Table& table) : table_(&table) {
    clear();
}

void Record::clear() {
    members_.clear();
    // Members are rebuilt rather than reset, so a member assigned another alternative gets its
    // column's type back.
    for (const schema::Column& c : table_->columns) members_.push_back(emptyMember(c.type));
}

Member& Record::operator[](std::string_view name) {
    const int n = schema::columnNumber(*table_, name);
    // columnNumber gives 0 for an unknown name, which would otherwise index before the first
    // member.
    if (n == 0) throw std::out_of_range("no column " + std::string(name));
    return (*this)[n];
}

const Member& Record::operator[](std::string_view name) const {
    const int n = schema::columnNumber(*table_, name);
    if (n == 0) throw std::out_of_range("no column " + std::string(name));
    return (*this)[n];
}

QString Record::text(int column) const {
    // A member holding a non-text alternative also gives empty text.
    const auto* s = std::get_if<QString>(&(*this)[column]);
    return s ? *s : QString();
}

// ---- TableModule -----------------------------------------------------------------------

TableModule::TableModule(const schema::Table& table, dao::CMNDAO& dao, ui::Shell& shell)
    : Rec(table), table_(table), dao_(dao), shell_(shell) {}

// Main and Log tables both map to the main file; only classification tables get their own.
QString TableModule::defaultConnect() const {
    // The log tables' default names the main database too; the tidy-up always sets it.
    return QStringLiteral("DATABASE=") +
           q(schema::defaultFileName(table_.database == schema::Database::Classification
                                         ? schema::Database::Classification
                                         : schema::Database::Main));
}

void TableModule::TblInit() {
    const size_t n = table_.columns.size();
    for (dao::CursorDescriptor& c : cursors_) c.CheckFields = true;
    // Entry 0 stays unused, so field numbers equal the 1-based column numbers.
    fieldDefs_.assign(n + 1, FieldDef{});
    for (size_t i = 0; i < n; ++i) {
        const schema::Column& col = table_.columns[i];
        FieldDef& f = fieldDefs_[i + 1];
        f.Name = q(col.name);
        f.VarType = static_cast<short>(col.type);
        f.Size = static_cast<short>(col.size);
        // Only InSlot[0] is read, by RecDataGet, so every column is loaded.
        f.InSlot = {true, true, true};
    }
    // Entries 1.. are the named indexes; three spare entries follow, as the modules keep.
    indexDefs_.assign(table_.indexes.size() + 3, IndexDef{});
    for (size_t i = 0; i < table_.indexes.size(); ++i) {
        const schema::Index& idx = table_.indexes[i];
        IndexDef& d = indexDefs_[i + 1];
        d.Name = q(idx.name);
        d.KeyCount = static_cast<short>(idx.keys.size());
        for (size_t k = 0; k < idx.keys.size() && k < d.Keys.size(); ++k)
            d.Keys[k].FieldNo = static_cast<short>(idx.keys[k]);
        d.Primary = idx.primary;
    }
    initialised_ = true;
}

void TableModule::TblOpen(short options, const QString& indexName) {
    if (!initialised_) TblInit();
    // A name the caller set beforehand is kept.
    if (TableName.isEmpty()) TableName = q(table_.name);
    dao::CursorDescriptor& c = cursors_[0];
    c.TableName = TableName;
    c.Options = options;
    c.IndexName = indexName;

    short slot = 0;
    if (!indexName.isEmpty()) {
        // The slot is the 1-based position of the first matching name: with indexes KEY1, 主キー,
        // "主キー" gives slot 2. An empty name leaves slot 0.
        for (size_t i = 1; i < indexDefs_.size() && slot == 0; ++i)
            if (!indexDefs_[i].Name.isEmpty() && indexDefs_[i].Name == indexName)
                slot = static_cast<short>(i);
        if (slot == 0) {
            shell_.msgBox(TableName + QStringLiteral(" のインデックス設定エラー：") + indexName,
                          ui::kOkOnly + ui::kExclamation, ui::programTitle());
            shell_.endNow(ui::kExitFatal);
        }
    }
    c.IndexSlot = slot;
    useIndex_ = true;
    c.UseIndex = true;
    c.RsType = db::kTableType;
    c.Source = TableName;
    // The tidy-up sets DbConnect to the backup copy before opening, so the default applies only
    // when nothing was set.
    if (DbConnect.isEmpty()) DbConnect = defaultConnect();
    // A failing open reaches the caller; the descriptor keeps its earlier number.
    dbNumber_ = dao_.DaoOpenDatabase(DbConnect);
    c.DbNumber = dbNumber_;
}

void TableModule::RecFirst() {
    // One slot per column, which DaoRecOpen fills with the field objects RecDataGet reads.
    fieldObjs_.assign(table_.columns.size(), nullptr);
    rs_ = dao_.DaoRecOpen(cursors_[0], fieldObjs_);
    if (!rs_->eof())
        (void)RecGet();
    else
        RecClear();
    // Locks are released after every read, found or not.
    dao_.freeLocks();
}

ReadStatus TableModule::RecRead(ReadCode readCode) {
    ReadStatus status = ReadStatus::Found;
    // The move codes share their numbers with ReadCode, which allows the cast below.
    if (readCode == ReadCode::KeyedAbove)
        status = RecSeek();
    else if (dao_.DaoMove(rs_.get(), static_cast<dao::MoveCode>(readCode)) ==
             dao::MoveResult::OffTheRows)
        status = ReadStatus::OffTheRows;
    if (status == ReadStatus::Found)
        status = RecGet();
    else
        RecClear();  // a failed read always leaves an empty record buffer
    dao_.freeLocks();
    return status;
}

short TableModule::RecDelete() {
    return dao_.DaoDelete(rs_.get());
}

void TableModule::RecUnlock() {
    dao_.DaoUnlock(rs_.get());
}

void TableModule::TblClose() {
    dao_.DaoClose(cursors_[0]);
}

void TableModule::RecClear() {
    Rec.clear();
}

ReadStatus TableModule::RecGet() {
    int column = 0;
    // column is shared across the RecDataGet calls and advances only for fields that are read, so
    // a skipped field uses up no field object. The result is always Found; errors go to the
    // reporter.
    for (int n = 1; n <= Rec.size(); ++n) {
        db::Value value;
        if (!RecDataGet(n, column, value)) continue;
        static const QString label = QStringLiteral("RecGet");
        dao_.withReporter(TableName, label, [&] { store(n, value); });
    }
    return ReadStatus::Found;
}

void TableModule::store(int n, const db::Value& v) {
    Member& m = Rec[n];
    // The Long branch converts a NULL to 0. A real 70000.4 in an Integer column rounds to 70000
    // and then fails narrowing to int16.
    switch (table_.columns[static_cast<size_t>(n - 1)].type) {
        case schema::Type::Text:
            m = v.isText() ? QString::fromStdString(v.text())
                           : QString::fromStdString(v.toString());
            return;
        case schema::Type::Long:
            m = v.isNull() ? 0 : narrow<std::int32_t>(wholeNumber(v));
            return;
        case schema::Type::Integer:
            m = v.isNull() ? std::int16_t{0} : narrow<std::int16_t>(wholeNumber(v));
            return;
        case schema::Type::Byte:
            m = v.isNull() ? std::uint8_t{0} : narrow<std::uint8_t>(wholeNumber(v));
            return;
        case schema::Type::Date:
            m = dateOf(v);
            return;
    }
}

bool TableModule::RecDataGet(int fieldNo, int& column, db::Value& value) {
    // The reset means a skipped field hands back the default Value.
    value = db::Value();
    const FieldDef& def = fieldDefs_.at(static_cast<size_t>(fieldNo));
    if (!def.InSlot[0]) return false;
    const auto context = [&] { return TableName + QStringLiteral("_") + def.Name; };
    static const QString label = QStringLiteral("RecDataGet");
    value = dao_.withReporter(context, label, [&] {
        // The range check runs inside the reporter, so a bad column is reported like any database
        // error.
        if (column < 0 || column >= static_cast<int>(fieldObjs_.size()))
            throw dao::LayerError::outOfRange();
        const auto& field = fieldObjs_[static_cast<size_t>(column)];
        if (!field) throw dao::LayerError::objectNotSet();
        return field->value();
    });
    if (def.VarType == static_cast<short>(schema::Type::Text) && !value.isNull()) {
        // The blank is one byte in UTF-8 and never part of another character.
        std::string text = value.isText() ? value.text() : value.toString();
        // "ab  " becomes "ab". For "   " find_last_not_of gives npos, npos + 1 wraps to 0, and the
        // whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        value = db::Value(std::move(text));
    }
    // Advanced only on success, keeping column in step with the fields actually read.
    ++column;
    return true;
}

ReadStatus TableModule::RecSeek() {
    dao_.LockRetryCount = 0;
    const QString fixedName = q(table_.name);
    const QString label = QStringLiteral("Seek");
    // ">" positions on the first row whose key is above the buffer's key.
    const std::string op = ">";
    const QString current = dao_.withReporter(fixedName, label, [&] {
        if (!rs_) throw dao::LayerError::objectNotSet();
        return QString::fromStdString(rs_->index());
    });
    // The recordset's current index must be one of the schema's named indexes; otherwise the
    // program ends.
    const schema::Index* idx =
        current.isEmpty() ? nullptr : schema::findIndex(table_, current.toStdString());
    if (!idx) {
        shell_.msgBox(QStringLiteral("インデックス名が未登録です。"),
                      ui::kOkOnly + ui::kExclamation, TableName);
        shell_.endNow(ui::kExitFatal);
    }
    std::vector<db::Value> keys;
    // Keys follow the index's column order. The tidy-up fills the first with its start text
    // ("00000000" or "0") and the rest with empty members.
    for (int k : idx->keys) keys.push_back(keyValue(Rec[k]));
    const bool found = dao_.withReporter(fixedName, label, [&] {
        rs_->seek(op, keys);
        // noMatch after the seek means no row lies above the key.
        return !rs_->noMatch();
    });
    return found ? ReadStatus::Found : ReadStatus::NoRowAboveKey;
}

}  // namespace tables
