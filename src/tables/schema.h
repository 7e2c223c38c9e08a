#pragma once
// The layouts of the product's three databases and their eight tables: column order,
// names, value types and widths, the named indexes with their key columns, and the
// primary key 主キー. This is a file format shared with the rest of the product, kept in
// this one place and used by the table modules, the sample-installation tool, the tests
// and the benchmarks.
//
// How a layout becomes SQLite (createTableSql):
//   - columns in the given order; text as TEXT(n), Long as INTEGER, Integer as SMALLINT,
//     Byte as TINYINT (all with integer affinity), the Date column as DATETIME holding
//     TEXT "YYYY-MM-DD HH:MM:SS";
//   - an ordinary rowid table; the primary key's columns are NOT NULL and the key itself is
//     a UNIQUE index (no PRIMARY KEY clause);
//   - every named index, the primary key included, as its own index whose SQLite name is
//     the table name, "." and the index name ("領収書.KEY1", "領収書.主キー"). SQLite index
//     names are per database while several tables share "KEY1" and "主キー", so the table
//     name is part of the stored name; the database layer offers it to its table under
//     the plain name a recordset's Index uses.
//
// The classification-log tables RyoUpBLOG and HatuRyoUpBLOG mirror the change log of
// the classification tables: HenkoYMDhms (the change time), 日付, the supplier/customer
// name, 金額, 分類, 会社コード, the four registration/modification dates, TantoName,
// DataYMD, DataHMS, 処理区分, 変更内容, yobi1, yobi2.
//
// Standard C++ only (no Qt); names are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace schema {

// Value type codes as the table modules keep them (VarType).
enum class Type : int { Integer = 2, Long = 3, Date = 7, Text = 8, Byte = 17 };

// The three product databases, numbered as the entries of the copy list.
enum class Database : int { Main = 1, Log = 2, Classification = 3 };

struct Column {
    std::string name;
    Type type;
    int size;  // characters for text, 4 Long, 2 Integer, 1 Byte, 0 Date
};

struct Index {
    std::string name;       // "KEY1" ... "KEY5", "主キー"
    std::vector<int> keys;  // 1-based column numbers, all ascending
    bool primary = false;
};

struct Table {
    std::string name;    // table name in the database
    std::string module;  // table module name ("領収書M")
    Database database;
    std::vector<Column> columns;
    std::vector<Index> indexes;  // in the modules' index-slot order (slot = position + 1)
    int dateColumn;              // 1-based column of the row's date (日付)
};

// The eight tables in the order the tidy-up works on them: 領収書, 発行領収書, RyoUpLOG,
// HatuRyoUpLOG, 領収書分類, 発行領収書分類, RyoUpBLOG, HatuRyoUpBLOG.
const std::vector<Table>& tables();

// The table of that name; throws std::out_of_range for an unknown name.
const Table& table(std::string_view name);

// Tables of one database, in the order of tables().
std::vector<const Table*> tablesOf(Database database);

// Default file name of a database: ZNpdf.mdb, ZNpdfLog.mdb, ZNpdfBun.mdb.
std::string defaultFileName(Database database);

// 1-based number of the column `name` in `t`, 0 when absent.
int columnNumber(const Table& t, std::string_view name);

// The index named `name` of `t`, nullptr when absent (exact comparison).
const Index* findIndex(const Table& t, std::string_view name);

// SQLite name of a named index of a table ("領収書.主キー").
std::string sqliteIndexName(const Table& t, const Index& index);

// Quotes an identifier for SQL text ("a""b").
std::string quoteIdentifier(std::string_view name);

// Statements that create the table and all its indexes in an empty database, in order.
std::vector<std::string> createTableSql(const Table& t);

}  // namespace schema
