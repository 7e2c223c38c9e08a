/*
 * Describes the product's eight tables and turns each one into SQLite statements. makeTables
 * builds the list once into a function-local static that tables() returns, so the pointers from
 * tablesOf and findIndex stay valid for the whole program. Column lists come from shared builders
 * for each kind of table, with the party word (仕入先 or 得意先) forming the name columns. Index keys
 * are 1-based column numbers. createTableSql turns a table into one CREATE TABLE followed by one
 * CREATE INDEX per index.
 */
#include "tables/schema.h"

#include <stdexcept>

namespace schema {
namespace {

// The third member is the column's size: the length for Text, and a fixed 4, 2, 1 or 0 for the
// other kinds; sqlType reads it only for Text.
Column text(std::string name, int n) {
    return {std::move(name), Type::Text, n};
}
Column longCol(std::string name) {
    return {std::move(name), Type::Long, 4};
}
Column intCol(std::string name) {
    return {std::move(name), Type::Integer, 2};
}
Column byteCol(std::string name) {
    return {std::move(name), Type::Byte, 1};
}
Column dateCol(std::string name) {
    return {std::move(name), Type::Date, 0};
}

// 領収書 and 発行領収書 differ only in the party word of columns 2 and 5 to 9.
std::vector<Column> receiptColumns(const std::string& party) {
    // 日付 is column 1, the name column 2 and 金額 column 3, so the {1, 2, 3} 主キー of receiptIdx covers
    // date, name and amount.
    return {
        text("日付", 8),
        text(party + "名", 80),
        longCol("金額"),
        text("会社コード", 4),
        longCol(party + "コード"),
        text(party + "郵便番号", 10),
        text(party + "都道府県", 20),
        text(party + "住所1", 60),
        text(party + "住所2", 60),
        text("摘要", 60),
        dateCol("出荷日"),
        byteCol("発行区分"),
        byteCol("ファイル区分"),
        text("ファィル名１", 100),
        text("ファィル名２", 100),
        text("ファィル名３", 100),
        text("ファィル名４", 100),
        text("借方科目", 20),
        text("貸方科目", 20),
        text("担当", 20),
        intCol("税率"),
        longCol("税額"),
        text("登録番号", 20),
        text("登録日", 8),
        text("修正日", 8),
        text("PDF登録日", 8),
        text("PDF修正日", 8),
        text("YMDSeikyu", 8),
        text("Biko01", 50),
        text("yobi1", 50),
        text("yobi2", 50),
        text("yobi3", 20),
        text("yobi4", 20),
        text("yobi5", 20),
    };
}

std::vector<Column> logColumns(const std::string& party) {
    // HenkoYMDhms is column 1, the only key of 主キー in logIdx; KEY1 to KEY3 cover 日付, the name and
    // 会社コード (columns 2, 3 and 5).
    return {
        text("HenkoYMDhms", 20), text("日付", 8),       text(party + "名", 80),
        longCol("金額"),         text("会社コード", 4), text("登録日", 8),
        text("修正日", 8),       text("PDF登録日", 8),  text("PDF修正日", 8),
        text("TantoName", 20),   text("DataYMD", 8),    text("DataHMS", 8),
        intCol("処理区分"),      text("変更内容", 50),  text("登録番号", 20),
        text("yobi1", 50),       text("yobi2", 50),
    };
}

// 発行領収書分類 has no 出荷日.
std::vector<Column> classColumns(const std::string& party, bool withShipDate) {
    // Columns 1 to 4 (日付, name, 金額, 分類) are the four keys of the classIdx 主キー. 出荷日 is put sixth
    // only when asked for, so the later columns shift by one between the two classification tables
    // while the indexed first four stay in place.
    std::vector<Column> c = {
        text("日付", 8), text(party + "名", 80), longCol("金額"),
        text("分類", 2), text("会社コード", 4),
    };
    if (withShipDate) c.push_back(dateCol("出荷日"));
    for (Column col :
         {byteCol("発行区分"), byteCol("ファイル区分"), text("ファィル名１", 100),
          text("ファィル名２", 100), text("ファィル名３", 100), text("ファィル名４", 100),
          text("登録日", 8), text("修正日", 8), text("PDF登録日", 8), text("PDF修正日", 8),
          text("Biko01", 50), text("yobi1", 50), text("yobi2", 50), text("yobi3", 20),
          text("yobi4", 20), text("yobi5", 20)})
        c.push_back(std::move(col));
    return c;
}

// The classification change log: the change log's columns with 分類 beside the amount.
std::vector<Column> classLogColumns(const std::string& party) {
    // The order is HenkoYMDhms, 日付, name, 金額, 分類, 会社コード, so KEY3 {6} in ryoBlogIdx is 会社コード and
    // KEY4 {5} in hatuBlogIdx is 分類.
    return {
        text("HenkoYMDhms", 20), text("日付", 8),       text(party + "名", 80), longCol("金額"),
        text("分類", 2),         text("会社コード", 4), text("登録日", 8),      text("修正日", 8),
        text("PDF登録日", 8),    text("PDF修正日", 8),  text("TantoName", 20),  text("DataYMD", 8),
        text("DataHMS", 8),      intCol("処理区分"),    text("変更内容", 50),   text("yobi1", 50),
        text("yobi2", 50),
    };
}

std::vector<Table> makeTables() {
    // Keys are 1-based positions in the table's own column list; a number past the last column
    // makes at() throw std::out_of_range in keyList and createTableSql.
    const std::vector<Index> receiptIdx = {
        {"KEY1", {1}}, {"KEY2", {2}}, {"KEY3", {3}}, {"主キー", {1, 2, 3}, true}};
    const std::vector<Index> logIdx = {
        {"KEY1", {2}}, {"KEY2", {3}}, {"KEY3", {5}}, {"主キー", {1}, true}};
    const std::vector<Index> classIdx = {
        {"KEY1", {1}}, {"KEY2", {2}}, {"KEY3", {3}}, {"KEY4", {4}}, {"主キー", {1, 2, 3, 4}, true}};
    const std::vector<Index> ryoBlogIdx = {
        {"KEY1", {2}}, {"KEY2", {3}}, {"KEY3", {6}}, {"KEY5", {1}}, {"主キー", {1}, true}};
    const std::vector<Index> hatuBlogIdx = {
        {"KEY1", {2}}, {"KEY2", {3}}, {"KEY3", {6}}, {"KEY4", {5}}, {"主キー", {1}, true}};
    using D = Database;
    // Main holds two tables, Log two and Classification four. This order is the order that
    // tables() and tablesOf return them in.
    return {
        {"領収書", "領収書M", D::Main, receiptColumns("仕入先"), receiptIdx, 1},
        {"発行領収書", "発行領収書M", D::Main, receiptColumns("得意先"), receiptIdx, 1},
        {"RyoUpLOG", "RyoUpLOGM", D::Log, logColumns("仕入先"), logIdx, 2},
        {"HatuRyoUpLOG", "HatuRyoUpLOGM", D::Log, logColumns("得意先"), logIdx, 2},
        {"領収書分類", "領収書分類M", D::Classification, classColumns("仕入先", true), classIdx, 1},
        {"発行領収書分類", "発行領収書分類M", D::Classification, classColumns("得意先", false),
         classIdx, 1},
        {"RyoUpBLOG", "RyoUpBLOGM", D::Classification, classLogColumns("仕入先"), ryoBlogIdx, 2},
        {"HatuRyoUpBLOG", "HatuRyoUpBLOGM", D::Classification, classLogColumns("得意先"),
         hatuBlogIdx, 2},
    };
}

// SQLite keeps the declared length in TEXT(n) but does not enforce it; the final TEXT answers a
// value outside the enum.
std::string sqlType(const Column& c) {
    switch (c.type) {
        case Type::Text:
            return "TEXT(" + std::to_string(c.size) + ")";
        case Type::Long:
            return "INTEGER";
        case Type::Integer:
            return "SMALLINT";
        case Type::Byte:
            return "TINYINT";
        case Type::Date:
            return "DATETIME";
    }
    return "TEXT";
}

std::string keyList(const Table& t, const Index& idx) {
    std::string s;
    for (int k : idx.keys) {
        if (!s.empty()) s += ", ";
        s += quoteIdentifier(t.columns.at(static_cast<size_t>(k - 1)).name);
    }
    return s;
}

}  // namespace

const std::vector<Table>& tables() {
    // C++ runs this initialisation once, even across threads, and the vector is never changed
    // afterwards, so the returned references and pointers stay valid.
    static const std::vector<Table> all = makeTables();
    return all;
}

const Table& table(std::string_view name) {
    for (const Table& t : tables())
        if (t.name == name) return t;
    // An unknown name throws rather than returning some other table.
    throw std::out_of_range("unknown table: " + std::string(name));
}

std::vector<const Table*> tablesOf(Database database) {
    std::vector<const Table*> out;
    for (const Table& t : tables())
        if (t.database == database) out.push_back(&t);
    return out;
}

std::string defaultFileName(Database database) {
    switch (database) {
        case Database::Main:
            return "ZNpdf.mdb";
        case Database::Log:
            return "ZNpdfLog.mdb";
        case Database::Classification:
            return "ZNpdfBun.mdb";
    }
    return {};
}

// Returns the number in the same 1-based form that Index keys use, or 0 when absent: 金額 in 領収書
// gives 3.
int columnNumber(const Table& t, std::string_view name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

const Index* findIndex(const Table& t, std::string_view name) {
    for (const Index& idx : t.indexes)
        if (idx.name == name) return &idx;
    return nullptr;
}

// Prefixes the table name, e.g. 領収書.KEY1, because SQLite index names share one namespace per
// database while every table here reuses KEY1 and 主キー.
std::string sqliteIndexName(const Table& t, const Index& index) {
    return t.name + "." + index.name;
}

// Wraps the name in double quotes and doubles any quote inside it: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

std::vector<std::string> createTableSql(const Table& t) {
    // The primary key's columns may not be NULL, as in the product's files. The key itself
    // is only its named unique index: a PRIMARY KEY clause would add a second, unnamed
    // index to keep up on every delete.
    std::vector<bool> inPrimary(t.columns.size() + 1, false);
    for (const Index& idx : t.indexes)
        if (idx.primary)
            for (int k : idx.keys) inPrimary.at(static_cast<size_t>(k)) = true;
    std::string cols;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (!cols.empty()) cols += ", ";
        cols += quoteIdentifier(t.columns[i].name) + " " + sqlType(t.columns[i]);
        // i + 1 turns the 0-based loop position into the 1-based key number.
        if (inPrimary[i + 1]) cols += " NOT NULL";
    }
    std::vector<std::string> out = {"CREATE TABLE " + quoteIdentifier(t.name) + " (" + cols + ")"};
    for (const Index& idx : t.indexes) {
        // Only the primary index is UNIQUE, and the others allow duplicates. 領収書, with four
        // indexes, yields five statements: the table and then its indexes in list order.
        out.push_back(std::string(idx.primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      quoteIdentifier(sqliteIndexName(t, idx)) + " ON " + quoteIdentifier(t.name) +
                      " (" + keyList(t, idx) + ")");
    }
    return out;
}

}  // namespace schema
