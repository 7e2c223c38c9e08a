/*
 * Builds a complete sample installation below one folder. It writes three SQLite databases with
 * the product's tables filled with generated rows, an otherwise empty ZNPass.mdb, dummy PDFs for
 * every month, a shell stub and the settings files. makeInstallation drives it: daysOf lists the
 * dates and countsFor sizes each table. writeDatabase creates each file under a .part name, fills
 * it table by table through fillTable and bindColumn, and renames it into place. writePdfs runs
 * after the main database is in place, because it reads the file names its receipt rows give. One
 * mt19937_64 seeded from the options is drawn in that fixed order, so the same seed and first year
 * give the same installation.
 */
#include "sample.h"

#include "tables/schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace mksample {
namespace {

// Keys that make a row unique within its date are built from the row's number in the
// date: 金額 has room for five digits, the change time for a second of the day each.
constexpr long kMaxRowsPerDay = 86399;

const char* const kSuppliers[] = {
    "株式会社山田商事", "有限会社佐藤工業",   "鈴木文具店", "高橋印刷株式会社",
    "田中運輸",         "株式会社伊藤製作所", "渡辺電機",   "中村食品株式会社",
    "小林建材",         "加藤オフィス",       "吉田物産",   "山本システム",
    "松本商店",         "井上設備",           "木村薬品",
};
const char* const kCustomers[] = {
    "株式会社青葉", "北斗工務店", "みなと商事", "有限会社さくら", "東西物流株式会社",
    "丸一産業",     "ひかり電子", "大和建設",   "富士ホーム",     "緑町クリニック",
};
const char* const kPrefectures[] = {"東京都", "大阪府", "愛知県", "福岡県", "北海道", "宮城県"};
const char* const kSummaries[] = {"事務用品", "運送費", "印刷代", "消耗品", "修理代", "会議費"};
const char* const kStaff[] = {"山田", "佐藤", "鈴木", "田中"};
const char* const kChanges[] = {"新規登録", "修正", "削除", "PDF登録"};

// Element r mod N: with the 15 suppliers, r = 17 picks the third.
template <size_t N>
const char* pick(const char* const (&list)[N], std::uint64_t r) {
    return list[r % N];
}

// Deleters so that a database handle or statement is released on every return path; unique_ptr
// calls them only for a non-null pointer.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Runs one or more statements. On failure, error gets the first 60 bytes of the SQL and SQLite's
// message, and the message buffer is freed.
bool exec(sqlite3* db, const std::string& sql, std::string& error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
    error = sql.substr(0, 60) + ": " + (msg ? msg : "?");
    sqlite3_free(msg);
    return false;
}

// The file is made under "<name>.part" beside its final name and renamed into place only
// when it is complete (putInPlace), so a run that fails leaves no partial database behind.
fs::path partName(const fs::path& file) {
    // "ZNpdf.mdb" becomes "ZNpdf.mdb.part".
    return fs::path(file) += ".part";
}

DbPtr createDb(const fs::path& file, std::string& error) {
    std::error_code ec;
    // A file left at this name is removed first so the database starts empty. A failed open can
    // still yield a handle for the message, which DbPtr closes.
    fs::remove(file, ec);
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        error = file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "cannot open");
        return nullptr;
    }
    return db;
}

// All days of the years [first, first + years), as yyyymmdd texts.
std::vector<std::string> daysOf(int first, int years) {
    using namespace std::chrono;
    std::vector<std::string> out;
    // Every day is listed, leap days included: a first year of 2024 with one year gives 366 texts,
    // from "20240101" to "20241231".
    sys_days d = year_month_day{year{first}, January, day{1}};
    const sys_days end = year_month_day{year{first + years}, January, day{1}};
    for (; d < end; d += days{1}) {
        year_month_day ymd{d};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()));
        out.emplace_back(buf);
    }
    return out;
}

// What one generated row knows: its date, its number within that date, a random word.
struct RowCtx {
    // Points into the caller's list of days, which must outlive the context.
    const std::string* date;
    long perDay;  // 0-based number of the row within its date
    // One draw of the generator per row. bindColumn takes different bit ranges of it for different
    // columns.
    std::uint64_t r;
    bool issued;  // customer side (発行) instead of supplier side
};

std::string two(long n) {
    char buf[8];
    // Last two digits, zero-padded: 7 gives "07", 123 gives "23".
    std::snprintf(buf, sizeof buf, "%02ld", n % 100);
    return buf;
}

// A change time that is unique within a date: the row number spread over the day.
std::string changeTime(const RowCtx& c) {
    // 37 shares no factor with 86400, so perDay values 0 to 86399 map to distinct seconds. Row 100
    // gets 3700 s, which is appended as 010140 after the date.
    long secs = (c.perDay * 37) % 86400;
    return *c.date + two(secs / 3600) + two(secs / 60 % 60) + two(secs % 60);
}

void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be passed.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Binds column `col` of the row. Columns are recognised by name; a name not listed gets
// an empty text, 0 or NULL by type.
void bindColumn(sqlite3_stmt* s, int i, const schema::Column& col, const RowCtx& c) {
    const std::string& n = col.name;
    const std::string& d = *c.date;
    const std::uint64_t r = c.r;
    // The party's name: from the customers on the issued side, from the suppliers otherwise.
    auto name = [&] { return std::string(c.issued ? pick(kCustomers, r) : pick(kSuppliers, r)); };
    // 金額 keeps (日付, name, 金額) unique: the row number within the date is its last five
    // digits (up to kMaxRowsPerDay rows a day; the result stays within a Long).
    const long amount = static_cast<long>((r >> 8) % 9000 + 100) * 100000 + c.perDay;
    // Exact names are tested before the ends_with suffix tests, and the first match binds, so this
    // order decides which rule a column gets.
    if (n == "日付" || n == "登録日" || n == "PDF登録日" || n == "YMDSeikyu" || n == "DataYMD")
        return bindText(s, i, d);
    if (n == "仕入先名" || n == "得意先名") return bindText(s, i, name());
    if (n == "金額") return void(sqlite3_bind_int64(s, i, amount));
    // 税額 is the amount divided by 11, rounded down: 14200007 gives 1290909.
    if (n == "税額") return void(sqlite3_bind_int64(s, i, amount / 11));
    if (n == "税率") return void(sqlite3_bind_int(s, i, 10));
    if (n == "会社コード") return bindText(s, i, r % 5 == 0 ? "0002" : "0001");
    if (n == "仕入先コード" || n == "得意先コード")
        return void(sqlite3_bind_int64(s, i, 1000 + static_cast<long>(r % 15)));
    // Gives "1", two digits, "-00" and two more digits, taken from two bit ranges of r.
    if (n.ends_with("郵便番号")) return bindText(s, i, "1" + two(r >> 4) + "-00" + two(r >> 6));
    if (n.ends_with("都道府県")) return bindText(s, i, pick(kPrefectures, r >> 3));
    if (n.ends_with("住所1"))
        return bindText(s, i, "中央区本町" + std::to_string(r % 9 + 1) + "-2-3");
    // Two rows in three get a building text; the rest get NULL.
    if (n.ends_with("住所2"))
        return r % 3 ? bindText(s, i, "第" + std::to_string(r % 7 + 1) + "ビル")
                     : void(sqlite3_bind_null(s, i));
    if (n == "摘要") return bindText(s, i, pick(kSummaries, r >> 5));
    if (n == "出荷日") {
        if (r % 7 == 0) return void(sqlite3_bind_null(s, i));  // not shipped yet
        // "20240315" becomes "2024-03-15 00:00:00".
        return bindText(s, i,
                        d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " 00:00:00");
    }
    if (n == "発行区分") return void(sqlite3_bind_int(s, i, c.issued ? 1 : 0));
    if (n == "ファイル区分") return void(sqlite3_bind_int(s, i, 1));
    if (n == "ファィル名１") {
        // Now and then the party's name in it, as operators name their scans.
        const std::string party = r % 6 == 0 ? name() + "_" : std::string();
        // Built from the side letter, sometimes the party, then the date and the row's number
        // within the date. Supplier row 3 of 20240315 without a party is "R20240315_3.pdf".
        return bindText(
            s, i, (c.issued ? "H" : "R") + party + d + "_" + std::to_string(c.perDay) + ".pdf");
    }
    if (n == "借方科目") return bindText(s, i, c.issued ? "売掛金" : "消耗品費");
    if (n == "貸方科目") return bindText(s, i, c.issued ? "売上" : "現金");
    if (n == "担当" || n == "TantoName") return bindText(s, i, pick(kStaff, r >> 7));
    if (n == "登録番号")
        return bindText(s, i, "T" + std::to_string(1000000000000ULL + r % 1000000));
    // One row in four has an empty text here instead of the date.
    if (n == "修正日" || n == "PDF修正日") return r % 4 ? bindText(s, i, d) : bindText(s, i, "");
    if (n == "HenkoYMDhms") return bindText(s, i, changeTime(c));
    // Only the time part after the eight date characters: "010140" for row 100.
    if (n == "DataHMS") return bindText(s, i, changeTime(c).substr(8));
    if (n == "処理区分") return void(sqlite3_bind_int(s, i, static_cast<int>(r % 3 + 1)));
    if (n == "変更内容") return bindText(s, i, pick(kChanges, r >> 9));
    if (n == "分類") return bindText(s, i, two(static_cast<long>(r % 9 + 1)));
    // Any other column gets a neutral value by type: empty text, NULL for a date, and 0 otherwise.
    switch (col.type) {
        case schema::Type::Text:
            return bindText(s, i, "");
        case schema::Type::Date:
            return void(sqlite3_bind_null(s, i));
        default:
            return void(sqlite3_bind_int(s, i, 0));
    }
}

bool fillTable(sqlite3* db, const schema::Table& t, long rows, const std::vector<std::string>& days,
               std::mt19937_64& rng, std::string& error) {
    // One placeholder per column, in table order: three columns give VALUES (?,?,?). bindColumn
    // binds every one of them for each row.
    std::string sql = "INSERT INTO " + schema::quoteIdentifier(t.name) + " VALUES (";
    for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = t.name + ": " + sqlite3_errmsg(db);
        return false;
    }
    StmtPtr stmt(raw);
    // A table whose name holds 発行 or starts with Hatu is treated as the issued side.
    const bool issued = t.name.find("発行") != std::string::npos || t.name.starts_with("Hatu");
    long lastDay = -1, perDay = 0;
    for (long i = 0; i < rows; ++i) {
        // Rows are spread evenly over the days: with 730 rows over 365 days, rows 0 and 1 fall on
        // day 0 and rows 2 and 3 on day 1. long double keeps i * days from overflowing. perDay
        // restarts at 0 whenever the day changes, and it is the per-date number the unique keys
        // are built from; days must not be empty when rows > 0.
        const long day = static_cast<long>(static_cast<long double>(i) * days.size() / rows);
        perDay = day == lastDay ? perDay + 1 : 0;
        lastDay = day;
        // Exactly one draw per row, so the sequence depends only on the seed and on the order in
        // which tables are filled.
        RowCtx ctx{&days[static_cast<size_t>(day)], perDay, rng(), issued};
        for (size_t k = 0; k < t.columns.size(); ++k)
            bindColumn(stmt.get(), static_cast<int>(k + 1), t.columns[k], ctx);
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
            error = t.name + ": " + sqlite3_errmsg(db);
            return false;
        }
        // Reset lets the prepared statement run again; the next row replaces every binding.
        sqlite3_reset(stmt.get());
    }
    return true;
}

// Any name not listed gets the last count.
long countFor(const Counts& c, const std::string& table) {
    if (table == "領収書") return c.receipts;
    if (table == "発行領収書") return c.issued;
    if (table == "RyoUpLOG") return c.ryoLog;
    if (table == "HatuRyoUpLOG") return c.hatuLog;
    if (table == "領収書分類") return c.ryoClass;
    if (table == "発行領収書分類") return c.hatuClass;
    if (table == "RyoUpBLOG") return c.ryoBlog;
    return c.hatuBlog;
}

bool fillDatabase(sqlite3* db, schema::Database which, const Counts* counts,
                  const std::vector<std::string>& days, std::mt19937_64& rng, std::string& error) {
    // A new file that nobody else sees yet: no journal and no syncs while it is filled;
    // the indexes are built after the rows, which is much faster than keeping them up to
    // date row by row. The finished file is in rollback-journal mode like the product's.
    if (!exec(db,
              "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
              "PRAGMA cache_size=-131072; BEGIN",
              error))
        return false;
    // The first statement creates the table; the remaining ones run only after its rows are in.
    for (const schema::Table* t : schema::tablesOf(which)) {
        const std::vector<std::string> ddl = schema::createTableSql(*t);
        if (!exec(db, ddl.front(), error)) return false;
        // Without counts the tables are left empty, which is what createEmptyDatabase relies on.
        if (counts && !fillTable(db, *t, countFor(*counts, t->name), days, rng, error))
            return false;
        for (size_t i = 1; i < ddl.size(); ++i)
            if (!exec(db, ddl[i], error)) return false;
    }
    // All tables are filled in one transaction, and the journal mode is set back only after the
    // commit.
    return exec(db, "COMMIT; PRAGMA journal_mode=DELETE", error);
}

bool putInPlace(DbPtr& db, const fs::path& file, std::string& error) {
    // The handle is closed before the rename, so nothing is still writing to the file when it
    // moves.
    db.reset();
    std::error_code ec;
    // A .ldb beside the final name is removed: "ZNpdf.mdb" clears "ZNpdf.ldb".
    fs::remove(fs::path(file).replace_extension(".ldb"), ec);
    // The rename replaces any file already at the final name.
    fs::rename(partName(file), file, ec);
    if (!ec) return true;
    error = "cannot rename " + partName(file).string() + ": " + ec.message();
    return false;
}

bool writeDatabase(const fs::path& file, schema::Database which, const Counts* counts,
                   const std::vector<std::string>& days, std::mt19937_64& rng, std::string& error) {
    // On any failure the handle is closed and the .part file removed. The final name then holds
    // either the new database or whatever was there before.
    DbPtr db = createDb(partName(file), error);
    bool ok = db && fillDatabase(db.get(), which, counts, days, rng, error) &&
              putInPlace(db, file, error);
    if (!ok) {
        db.reset();
        std::error_code ec;
        fs::remove(partName(file), ec);
    }
    return ok;
}

bool writeFile(const fs::path& file, const std::string& bytes, std::string& error) {
    // Replaces the file's content; only the stream state after the write is checked.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (out.good()) return true;
    error = "cannot write " + file.string();
    return false;
}

// The file names the receipt rows of `mainDb` give their PDFs (ファィル名１), by yyyymm.
std::map<std::string, std::vector<std::string>> rowPdfNames(const fs::path& mainDb) {
    std::map<std::string, std::vector<std::string>> out;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(mainDb.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    DbPtr db(raw);
    sqlite3_stmt* st = nullptr;
    // Sorted by date, then name, so each month's list starts with its earliest rows. If the
    // database cannot be read, the map stays empty and every PDF gets a made-up name.
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT 日付, ファィル名１ FROM 領収書 UNION ALL "
                           "SELECT 日付, ファィル名１ FROM 発行領収書 ORDER BY 1, 2",
                           -1, &st, nullptr) != SQLITE_OK)
        return out;
    StmtPtr stmt(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const auto* file = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // Rows are grouped by yyyymm, the first six characters of an eight-character date. Rows
        // with another date length or an empty name are left out.
        if (date && file && std::strlen(date) == 8 && *file)
            out[std::string(date, 6)].push_back(file);
    }
    return out;
}

// Each month's PDFs are those its first receipt rows name, so that a search by receipt
// finds its files; a month with fewer rows gets PDFs of made-up names.
bool writePdfs(const fs::path& pdfDir, const fs::path& mainDb, int firstYear, int years,
               int perMonth, std::mt19937_64& rng, std::string& error) {
    const auto named = rowPdfNames(mainDb);
    for (int y = firstYear; y < firstYear + years; ++y) {
        for (int m = 1; m <= 12; ++m) {
            char month[16], yyyymm[24];
            std::snprintf(month, sizeof month, "B%02d", m);
            std::snprintf(yyyymm, sizeof yyyymm, "%04d%02d", y, m);
            // The folder is PDF/<year>/B<month>: March 2024 goes to PDF/2024/B03.
            fs::path folder = pdfDir / std::to_string(y) / month;
            std::error_code ec;
            // A failure to make the folder is not reported here; writing the file then fails and
            // reports it.
            fs::create_directories(folder, ec);
            const auto rows = named.find(yyyymm);
            for (int k = 1; k <= perMonth; ++k) {
                std::string file;
                // The k-th PDF of a month takes the k-th row's name while rows last: a month with
                // 2 named rows and K = 5 gets those 2 names and 3 made-up ones.
                if (rows != named.end() && static_cast<std::size_t>(k) <= rows->second.size()) {
                    file = rows->second[static_cast<std::size_t>(k - 1)];
                } else {
                    char name[64];
                    // Made-up names carry k both where the day goes and as the suffix: year 2024,
                    // month 3, k 5 gives "R20240305_005.pdf". One in six is replaced by a name
                    // with a supplier, which draws the generator a second time.
                    std::snprintf(name, sizeof name, "R%04d%02d%02d_%03d.pdf", y, m, k, k);
                    file = name;
                    if (rng() % 6 == 0)
                        file = std::string("領収書_") + pick(kSuppliers, rng()) + "_" +
                               std::to_string(k) + ".pdf";
                }
                // u8path reads the name as UTF-8 for the file system, and the same name is given
                // to pdfBytes as the page text.
                if (!writeFile(folder / fs::u8path(file), pdfBytes(file), error)) return false;
            }
        }
    }
    return true;
}

std::string folder(const fs::path& p) {
    // The settings store folders with a trailing '/'.
    return p.string() + "/";
}

// Writes two files under config/Fendral. KALVO.ini names FendralM, and FendralM.ini lists the
// installation's folders and database paths, which are absolute because dir is.
bool writeSettings(const fs::path& dir, std::string& error) {
    fs::path store = dir / "config" / "Fendral";
    std::error_code ec;
    fs::create_directories(store, ec);
    if (!writeFile(store / "KALVO.ini", "[DIR]\nFendralM=FendralM\n", error)) return false;
    std::string ini = "[DIR]\n";
    ini += "AppPath=" + folder(dir) + "\n";
    ini += "SysDir=" + folder(dir / "SYSTEM") + "\n";
    ini += "HenDir=" + folder(dir / "DATA") + "\n";
    ini += "HenDB=" + (dir / "DATA" / "ZNpdf.mdb").string() + "\n";
    ini += "HenDB2=" + (dir / "DATA" / "ZNpdfLog.mdb").string() + "\n";
    ini += "HenDB3=" + (dir / "SYSTEM" / "ZNPass.mdb").string() + "\n";
    ini += "HenDB4=" + (dir / "DATA" / "ZNpdfBun.mdb").string() + "\n";
    ini += "PdfDir=" + folder(dir / "PDF") + "\n";
    return writeFile(store / "FendralM.ini", ini, error);
}

bool writeStub(const fs::path& dir, std::string& error) {
    const fs::path stub = dir / "Tarnwick2";
    // Single quotes keep the folder literal; a quote inside it is closed and escaped.
    std::string log = (dir / "Tarnwick2.log").string(), quoted = "'";
    // Each quote in the path becomes '\'' so the shell text stays one word: /tmp/a'b gives
    // '/tmp/a'\''b/Tarnwick2.log'.
    for (char c : log) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The stub appends the arguments it is called with to Tarnwick2.log, one line per call.
    if (!writeFile(stub, "#!/bin/sh\necho \"$*\" >> " + quoted + "\n", error)) return false;
    std::error_code ec;
    // Read, write and execute for the owner, and read and execute for group and others (0755).
    fs::permissions(stub,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    // The comma operator stores the message and yields false.
    return !ec || (error = "cannot make the stub executable", false);
}

}  // namespace

Counts countsFor(long rows) {
    // Each count is rows or a fraction of it, rounded down: 1000 gives 1000, 500, 250, 250, 500,
    // 250, 125, 125.
    return {rows, rows / 2, rows / 4, rows / 4, rows / 2, rows / 4, rows / 8, rows / 8};
}

std::string pdfBytes(const std::string& label) {
    // Keep the label printable ASCII inside the content stream.
    std::string text;
    // Parentheses and backslash are dropped as well, since they would end or escape the PDF
    // string. A label with no such characters left, for example an all-Japanese name, becomes
    // "receipt".
    for (char c : label)
        if (c >= 0x20 && c < 0x7f && c != '(' && c != ')' && c != '\\') text += c;
    if (text.empty()) text = "receipt";
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    // Five objects, numbered 1 to 5 in array order: catalog, page tree, an A4 page, its content
    // stream with its exact length, and the Helvetica font.
    const std::string objs[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objs); ++i) {
        // Each object's byte offset is recorded before the object is appended, for the
        // cross-reference table.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table starts with the free entry for object 0, so its size is the 5 objects + 1 = 6.
    // Each entry is exactly 20 bytes, as the format requires.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool createEmptyDatabase(const fs::path& file, int database, std::string& error) {
    // No counts and no days, so only the table statements run and the generator is never drawn;
    // its seed does not matter.
    std::mt19937_64 rng(1);
    return writeDatabase(file, static_cast<schema::Database>(database), nullptr, {}, rng, error);
}

bool makeInstallation(const Options& o, std::string& error) {
    if (o.dir.empty() || o.years < 1 || o.rows < 0 || o.pdfsPerMonth < 0) {
        error = "invalid options";
        return false;
    }
    std::error_code ec;
    // Made absolute and normalised, because the settings and the stub store these paths.
    const fs::path dir = fs::absolute(o.dir, ec).lexically_normal();
    for (const char* sub : {"DATA", "SYSTEM", "PDF"}) fs::create_directories(dir / sub, ec);
    if (ec) {
        error = "cannot make folders in " + dir.string() + ": " + ec.message();
        return false;
    }
    int first = o.firstYear;
    // A first year of 0 means the years ending with the current one: three years in 2025 start in
    // 2023.
    if (first == 0) {
        using namespace std::chrono;
        first = int(year_month_day{floor<days>(system_clock::now())}.year()) - o.years + 1;
    }
    std::mt19937_64 rng(o.seed);
    const std::vector<std::string> days = daysOf(first, o.years);
    const Counts counts = countsFor(o.rows);
    // The busiest date gets about rows / days rows, and the amounts and change times stay unique
    // only up to kMaxRowsPerDay a day. One year of 365 days allows at most 31535635 rows.
    if (static_cast<long double>(o.rows) / days.size() > kMaxRowsPerDay) {
        error = "at most " + std::to_string(kMaxRowsPerDay) +
                " rows a day can be made unique: give more years";
        return false;
    }
    using D = schema::Database;
    // The three data databases are written before the PDFs. The main one is therefore in place for
    // rowPdfNames, and the generator is drawn in the same order on every run.
    for (D which : {D::Main, D::Log, D::Classification})
        if (!writeDatabase(dir / "DATA" / schema::defaultFileName(which), which, &counts, days, rng,
                           error))
            return false;
    const fs::path passFile = dir / "SYSTEM" / "ZNPass.mdb";
    // ZNpdf.mdb's neighbour ZNPass.mdb gets only user_version 1 and no tables, through the same
    // .part and rename steps.
    DbPtr pass = createDb(partName(passFile), error);
    if (!pass || !exec(pass.get(), "PRAGMA user_version=1", error) ||
        !putInPlace(pass, passFile, error)) {
        pass.reset();
        fs::remove(partName(passFile), ec);
        return false;
    }
    // PDFs come first, then the stub, then the settings; the chain stops at the first failure.
    return writePdfs(dir / "PDF", dir / "DATA" / schema::defaultFileName(D::Main), first, o.years,
                     o.pdfsPerMonth, rng, error) &&
           writeStub(dir, error) && writeSettings(dir, error);
}

}  // namespace mksample
