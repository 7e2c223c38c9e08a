#pragma once
// The table modules: one per product table, each holding the current row of its table in
// a record buffer, the table's field and index definitions, and one cursor on the table.
// All eight share this one implementation, driven by the table's layout (schema.h); the
// classes at the end only name the module of each table.
//
// Contract (all work goes through the data access layer CMNDAO):
//   TblOpen   fills the definitions once, the cursor descriptor every time, chooses the
//             index slot (an unknown index name shows the index-setting message and ends
//             the program) and opens the database (DbConnect, or the module's default).
//             A failing database open is thrown to the caller.
//   RecFirst  opens the recordset on the chosen index at its first row, checks the column
//             count (message and fatal stop on a mismatch) and loads the row.
//   RecRead   KeyedAbove = keyed read ">" on the record buffer's key members, Next = next
//             row; Found (row loaded), NoRowAboveKey, OffTheRows; on anything but Found
//             the record buffer is cleared.
//   RecDelete, RecUnlock, TblClose as the layer's DaoDelete, DaoUnlock, DaoClose.
// Database errors inside RecGet, RecDataGet and RecSeek go to the layer's reporter, which
// retries the step or ends the program.
//
// Record buffer members are typed by column: text QString, Long int32, Integer int16,
// Byte uint8, Date an optional date (empty for NULL). NULL reads as "", 0 or empty; text
// loses its trailing blanks (U+0020 only).

#include "dao/cmndao.h"
#include "tables/schema.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tables {

// Read codes, numbered as the product numbers them (the moves share the data access
// layer's move codes).
enum class ReadCode : short {
    KeyedAbove = 2,  // keyed read with ">" on the open index
    First = 6,
    Last = 7,
    Next = 8,
    Previous = 9,
};

// What a read found, numbered as the product numbers it.
enum class ReadStatus : short {
    Found = 0,           // a row was reached and copied into the record buffer
    NoRowAboveKey = -1,  // the keyed read found no row
    OffTheRows = -2,     // the move left the rows
};

using Member =
    std::variant<QString, std::int32_t, std::int16_t, std::uint8_t, std::optional<db::DateTime>>;

// The value a member holds before anything is read or set: empty text, zero, no date.
Member emptyMember(schema::Type type);

// The record buffer: one member per column, in column order, numbered from 1.
class Record {
  public:
    explicit Record(const schema::Table& table);

    int size() const { return static_cast<int>(members_.size()); }
    Member& operator[](int column) { return members_.at(static_cast<size_t>(column - 1)); }
    const Member& operator[](int column) const {
        return members_.at(static_cast<size_t>(column - 1));
    }
    Member& operator[](std::string_view name);
    const Member& operator[](std::string_view name) const;

    // Text of a text member (empty for other types).
    QString text(int column) const;

    // Every member empty: "" for text, 0 for numbers, nothing for the date.
    void clear();

  private:
    const schema::Table* table_;
    std::vector<Member> members_;
};

struct FieldDef {
    QString Name;
    short VarType = 0;
    bool Skip = false;
    short Size = 0;
    short ArrayCount = 0;
    std::array<bool, 3> InSlot{};
};

struct IndexKey {
    short FieldNo = 0;
    bool Descending = false;
};

struct IndexDef {
    QString Name;
    short KeyCount = 0;
    std::array<IndexKey, 10> Keys{};
    bool Primary = false;
};

class TableModule {
  public:
    TableModule(const schema::Table& table, dao::CMNDAO& dao, ui::Shell& shell);
    virtual ~TableModule() = default;
    TableModule(const TableModule&) = delete;
    TableModule& operator=(const TableModule&) = delete;

    QString DbConnect;  // "DATABASE=<path>"; the module's default when empty at TblOpen
    QString TableName;  // the table's name once TblOpen ran
    Record Rec;         // the record buffer

    void TblInit();
    // `options` is the cursor's open option set (dao::OpenOption); the tidy-up opens
    // read-write with locking edits (dao::kPessimistic).
    void TblOpen(short options, const QString& indexName);
    void RecFirst();
    ReadStatus RecRead(ReadCode readCode);
    short RecDelete();
    void RecUnlock();
    void TblClose();
    void RecClear();
    ReadStatus RecGet();
    // Reads column `column` (0-based, advanced on success) of the current row as the value
    // of field `fieldNo`; NULL becomes empty, text loses its trailing blanks.
    [[nodiscard]] bool RecDataGet(int fieldNo, int& column, db::Value& value);
    // Keyed seek ">" on the recordset's current index with the record buffer's key
    // members. An index the module does not know ends the program.
    ReadStatus RecSeek();

    const schema::Table& table() const { return table_; }
    QString defaultConnect() const;
    bool initialised() const { return initialised_; }
    const std::vector<FieldDef>& fieldDefs() const { return fieldDefs_; }
    const std::vector<IndexDef>& indexDefs() const { return indexDefs_; }
    const dao::CursorDescriptor& cursor(int slot) const {
        return cursors_.at(static_cast<size_t>(slot));
    }
    db::Recordset* recordset() const { return rs_.get(); }

  private:
    void store(int column, const db::Value& value);

    const schema::Table& table_;
    dao::CMNDAO& dao_;
    ui::Shell& shell_;
    bool initialised_ = false;
    bool useIndex_ = false;
    short dbNumber_ = 0;
    std::array<dao::CursorDescriptor, 3> cursors_{};
    std::vector<FieldDef> fieldDefs_;
    std::vector<IndexDef> indexDefs_;
    dao::FieldList fieldObjs_;
    std::shared_ptr<db::Recordset> rs_;
};

// The eight modules.
#define TW_TABLE_MODULE(Module, Table)                         \
    class Module : public TableModule {                        \
      public:                                                  \
        Module(dao::CMNDAO& dao, ui::Shell& shell)             \
            : TableModule(schema::table(Table), dao, shell) {} \
    };
TW_TABLE_MODULE(領収書M, "領収書")
TW_TABLE_MODULE(発行領収書M, "発行領収書")
TW_TABLE_MODULE(RyoUpLOGM, "RyoUpLOG")
TW_TABLE_MODULE(HatuRyoUpLOGM, "HatuRyoUpLOG")
TW_TABLE_MODULE(領収書分類M, "領収書分類")
TW_TABLE_MODULE(発行領収書分類M, "発行領収書分類")
TW_TABLE_MODULE(RyoUpBLOGM, "RyoUpBLOG")
TW_TABLE_MODULE(HatuRyoUpBLOGM, "HatuRyoUpBLOG")
#undef TW_TABLE_MODULE

}  // namespace tables
