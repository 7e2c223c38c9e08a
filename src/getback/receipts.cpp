/*
 * Finds receipts by date, amount and counterparty, one year at a time. For each year, every .MDB
 * entry in the first listed database archive that has a file is unpacked in turn into one
 * temporary file and queried with SQLite. If that year has any matches, its first listed PDF
 * archive is then read headers-only to map file names to stored paths. Matches are printed to
 * `out`, and the stored paths found are gathered per (year, PDF, generation) key for
 * restoreEntries. foldWidth puts the counterparty on both sides of the substring test into one
 * form, and parseDateRange and parseAmountRange fill the ReceiptQuery beforehand.
 */
#include "getback/receipts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <vector>

#include "getback/get_back.h"
#include "getback/internal.h"
#include "platform/lha/archive_reader.h"
#include "platform/lha/names.h"

namespace fs = std::filesystem;

namespace getback {
namespace {

// Picks 1 to 4 bytes by the code point's range; e.g. ガ U+30AC lies in 0x800..0xFFFF, so it becomes
// E3 82 AC.
void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Takes the length from the lead byte and folds in the low six bits of each following byte. A lone
// continuation byte (0x80..0xBF) counts as one code point of its own value, and a sequence cut off
// at the end keeps only the bits read.
std::vector<char32_t> decode(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// U+FF61..U+FF9F in full width.
constexpr char32_t kHalfKana[] =
    U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホ"
    U"マミムメモヤユヨラリルレロワン゛゜";

// Kana that join with a half-width voiced mark: every second kana from カ to チ, then ツ, テ, ト, every
// third from ハ to ホ, and ウ. foldWidth turns each into the next code point (カ to ガ), except ウ,
// which becomes ヴ.
bool takesVoicedMark(char32_t c) {
    return (c >= U'カ' && c <= U'チ' && (c - U'カ') % 2 == 0) || c == U'ツ' || c == U'テ' ||
           c == U'ト' || (c >= U'ハ' && c <= U'ホ' && (c - U'ハ') % 3 == 0) || c == U'ウ';
}

// A NULL column gives nullopt. The length is asked for after sqlite3_column_text, so it counts the
// bytes of the text form.
std::optional<std::string> text(sqlite3_stmt* st, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    if (!p) return std::nullopt;
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// Changes ASCII letters only; UTF-8 bytes of other characters pass unchanged, so names compared
// through this ignore only ASCII case.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

// The last component of a stored file name ('\' or '/' separated).
std::string baseName(const std::string& name) {
    // Either separator ends a component, so "2024\B03\x.pdf" and "2024/B03/x.pdf" both give
    // "x.pdf".
    const auto at = name.find_last_of("/\\");
    return at == std::string::npos ? name : name.substr(at + 1);
}

// One selected row. `table` says which of the two receipt tables it came from, and `files` keeps
// the non-empty file-name columns in column order.
struct Receipt {
    std::string table, date, party;
    std::int64_t amount = 0;
    std::vector<std::string> files;
};

// Rows of 領収書 and 発行領収書 in `db` that the query selects.
bool query(const fs::path& db, const ReceiptQuery& q, std::vector<Receipt>& out,
           std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Takes ownership before the result is checked, because a failed open can still return a
    // handle that must be closed.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn(raw, &sqlite3_close);
    if (rc != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : "cannot open";
        return false;
    }
    // Folded once here, and each row's counterparty is folded below, so the substring test
    // compares like forms; e.g. ＡＢＣ and ｱﾙabc both fold before matching.
    const std::string party = q.party ? foldWidth(*q.party) : std::string();
    for (const auto& [table, partyCol] :
         {std::pair<const char*, const char*>{"領収書", "仕入先名"}, {"発行領収書", "得意先名"}}) {
        // Bounds are bound as values, never written into the statement.
        const std::string sql = std::string("SELECT 日付, ") + partyCol +
                                ", 金額, ファィル名１, ファィル名２, ファィル名３, ファィル名４ "
                                "FROM " +
                                table +
                                " WHERE (?1 IS NULL OR 日付 >= ?1) AND (?2 IS NULL OR 日付 <= ?2)"
                                " AND (?3 IS NULL OR 金額 >= ?3) AND (?4 IS NULL OR 金額 <= ?4)"
                                " ORDER BY 日付, 金額";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // A database without the table (the log or classification copy) is not ours.
            if (std::string(sqlite3_errmsg(conn.get())).find("no such table") != std::string::npos)
                continue;
            error = sqlite3_errmsg(conn.get());
            return false;
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(st, &sqlite3_finalize);
        // A parameter left unbound is NULL, so its `?n IS NULL` test switches that bound off.
        // Dates compare as text, which orders correctly only because both sides are 8 digits:
        // 20240301 <= 20240315.
        if (q.dateFrom) sqlite3_bind_text(st, 1, q.dateFrom->c_str(), -1, SQLITE_TRANSIENT);
        if (q.dateTo) sqlite3_bind_text(st, 2, q.dateTo->c_str(), -1, SQLITE_TRANSIENT);
        if (q.amountFrom) sqlite3_bind_int64(st, 3, *q.amountFrom);
        if (q.amountTo) sqlite3_bind_int64(st, 4, *q.amountTo);
        int step;
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
            Receipt r;
            r.table = table;
            r.date = text(st, 0).value_or("");
            r.party = text(st, 1).value_or("");
            r.amount = sqlite3_column_int64(st, 2);
            // Done here rather than in SQL because it needs foldWidth. A NULL counterparty becomes
            // empty text and matches only an empty pattern.
            if (q.party && foldWidth(r.party).find(party) == std::string::npos) continue;
            // Columns 3 to 6 are the four file-name columns; NULL and empty ones are dropped.
            for (int c = 3; c <= 6; ++c)
                if (auto f = text(st, c); f && !f->empty()) r.files.push_back(*f);
            out.push_back(std::move(r));
        }
        // Any end other than SQLITE_DONE abandons this database, but rows already appended to
        // `out` stay there and are still listed.
        if (step != SQLITE_DONE) {
            error = sqlite3_errmsg(conn.get());
            return false;
        }
    }
    return true;
}

// Matches a trailing .mdb in any ASCII case, with at least one character before it.
bool isDatabaseName(const std::string& path) {
    const std::string u = upper(path);
    return u.size() > 4 && u.compare(u.size() - 4, 4, ".MDB") == 0;
}

}  // namespace

// Works on code points in order. Full-width ASCII U+FF01..FF5E moves down by 0xFEE0 (Ａ U+FF21 to
// A, then a). The ideographic space becomes a space. Half-width katakana go through kHalfKana, and
// a following voiced or semi-voiced mark is merged and skipped. E.g. ｶﾞ (U+FF76 U+FF9E) becomes カ,
// then ガ; a mark with nothing to join becomes ゛ or ゜.
std::string foldWidth(const std::string& utf8) {
    const auto cps = decode(utf8);
    std::string out;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c == 0x3000) c = ' ';
        if (c >= 0xFF61 && c <= 0xFF9F) {
            c = kHalfKana[c - 0xFF61];
            const char32_t next = i + 1 < cps.size() ? cps[i + 1] : 0;
            // Skips the mark only when it joins, so the mark is not emitted a second time.
            if (next == 0xFF9E && takesVoicedMark(c)) {
                c = c == U'ウ' ? U'ヴ' : c + 1;
                ++i;
            } else if (next == 0xFF9F && c >= U'ハ' && c <= U'ホ' && (c - U'ハ') % 3 == 0) {
                c += 2;
                ++i;
            }
        }
        // Comes last, so letters made half-width above are lowered too.
        if (c >= 'A' && c <= 'Z') c += 32;
        putUtf8(out, c);
    }
    return out;
}

namespace {

// ASCII 0-9 only; empty text is not digits.
bool digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "A..B"; either side may be empty; no ".." gives A = B = the text.
bool split(const std::string& text, std::string& a, std::string& b) {
    // "20240101..20241231" splits into both sides, "..500" leaves `a` empty, and ".." alone or
    // empty text fails.
    const auto at = text.find("..");
    if (at == std::string::npos) {
        a = b = text;
        return !text.empty();
    }
    a = text.substr(0, at);
    b = text.substr(at + 2);
    return !(a.empty() && b.empty());
}

}  // namespace

// Each side that is given must be exactly 8 digits; only the form is checked. `q` is written only
// after both sides pass, and a single value such as 20240315 sets both bounds, so it matches that
// day only.
bool parseDateRange(const std::string& text, ReceiptQuery& q) {
    std::string a, b;
    if (!split(text, a, b)) return false;
    for (const auto* s : {&a, &b})
        if (!s->empty() && (s->size() != 8 || !digits(*s))) return false;
    q.dateFrom = a.empty() ? std::nullopt : std::optional<std::string>(a);
    q.dateTo = b.empty() ? std::nullopt : std::optional<std::string>(b);
    return true;
}

// The limit of 15 digits keeps std::stoll well inside int64 (at most 999999999999999), so the
// conversion cannot overflow.
bool parseAmountRange(const std::string& text, ReceiptQuery& q) {
    std::string a, b;
    if (!split(text, a, b)) return false;
    for (const auto* s : {&a, &b})
        if (!s->empty() && (!digits(*s) || s->size() > 15)) return false;
    q.amountFrom = a.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(a));
    q.amountTo = b.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(b));
    return true;
}

int findReceipts(const fs::path& bkup, const ReceiptQuery& q, std::FILE* out, std::FILE* err) {
    const auto archives = findArchives(bkup, q.year);
    // Created before any year is read; its destructor removes the folder and the copy in it on
    // every return path.
    TempFolder temp;
    if (temp.path().empty()) {
        std::fprintf(err, "Tarnwick: cannot make a temporary folder: %s\n", std::strerror(errno));
        return kCannotWrite;
    }
    int status = 0, found = 0, missing = 0;
    std::map<std::tuple<int, bool, int>, std::set<std::string>> wanted;
    std::map<std::tuple<int, bool, int>, fs::path> where;
    std::set<int> years;
    // The set gives each year once, in ascending order.
    for (const auto& a : archives) years.insert(a.year);
    for (const int year : years) {
        // Returns the first archive in list order that has a file on disk. findArchives orders by
        // generation, so this is the lowest-numbered generation present.
        auto newest = [&](bool database) -> const ArchiveFile* {
            for (const auto& a : archives)
                if (a.year == year && a.database == database && !a.path.empty()) return &a;
            return nullptr;
        };
        const ArchiveFile* db = newest(true);
        // A year without a database archive is skipped, even when it has PDFs.
        if (!db) continue;
        // The receipts of this year's tidied copies.
        std::vector<Receipt> receipts;
        {
            OpenArchive f(db->path);
            if (!f.openOrSay(err)) {
                status = kDamaged;
                // This year's receipts are then not searched and its PDF archive is not opened.
                continue;
            }
            lha::FileSource src(f.file);
            lha::ArchiveReader reader(src);
            lha::EntryHeader h;
            lha::ReadStatus s;
            while ((s = reader.next(h)) == lha::ReadStatus::Entry) {
                if (h.isDirectory || !isDatabaseName(h.path)) continue;
                // Every database goes through the same name and is removed after its query, so at
                // most one copy is on disk at a time.
                const fs::path copy = temp.path() / "search.db";
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(copy.c_str(), "wb"),
                                                                     &std::fclose);
                if (!file) {
                    std::fprintf(err, "Tarnwick: cannot write %s: %s\n", copy.c_str(),
                                 std::strerror(errno));
                    // Returns at once; the TempFolder destructor still clears the folder.
                    return kCannotWrite;
                }
                lha::FileSink sink(file.get());
                const lha::ReadStatus r = reader.extract(sink);
                // The flush comes before the check so that a write error in buffered data counts.
                // The file is closed before SQLite opens it.
                const bool written = std::fflush(file.get()) == 0 && !sink.failed();
                file.reset();
                std::string error;
                if (r != lha::ReadStatus::Entry || !written) {
                    std::fprintf(
                        err, "Tarnwick: %s: %s: %s\n", db->path.c_str(),
                        lha::escapeControls(h.path).c_str(),
                        written ? reader.lastError().c_str() : "cannot write a temporary copy");
                    status = kDamaged;
                } else if (!query(copy, q, receipts, error)) {
                    std::fprintf(err, "Tarnwick: %s: %s: %s\n", db->path.c_str(),
                                 lha::escapeControls(h.path).c_str(), error.c_str());
                    status = kDamaged;
                }
                std::error_code ec;
                fs::remove(copy, ec);
                // After bad data in one entry the reader can go on to the next header; any other
                // failed extract ends the walk.
                if (r != lha::ReadStatus::Entry && r != lha::ReadStatus::BadData) break;
            }
            if (s != lha::ReadStatus::End && s != lha::ReadStatus::Entry) {
                std::fprintf(err, "Tarnwick: %s: damaged: %s\n", db->path.c_str(),
                             reader.lastError().c_str());
                status = kDamaged;
            }
        }
        // No matches this year, so its PDF archive is not read.
        if (receipts.empty()) continue;

        // The PDFs of this year's newest PDF archive, by file name (letter case ignored).
        const ArchiveFile* pdf = newest(false);
        std::map<std::string, std::vector<std::string>> byName;
        if (pdf) {
            // A 512-byte buffer: only headers are read, and entry data is skipped by seeks.
            OpenArchive f(pdf->path, 512);
            if (f.openOrSay(err)) {
                lha::FileSource src(f.file);
                lha::ArchiveReader reader(src);
                lha::EntryHeader h;
                lha::ReadStatus s;
                while ((s = reader.next(h)) == lha::ReadStatus::Entry)
                    if (!h.isDirectory) byName[upper(baseName(h.path))].push_back(h.path);
                if (s != lha::ReadStatus::End) {
                    std::fprintf(err, "Tarnwick: %s: damaged: %s\n", pdf->path.c_str(),
                                 reader.lastError().c_str());
                    status = kDamaged;
                }
            } else {
                status = kDamaged;
            }
            where[{year, false, pdf->generation}] = pdf->path;
        }
        // With no PDF archive, the MISSING lines name generation 1.
        const std::string pdfName = pdf ? pdf->name() : ArchiveFile{year, false, 1, {}}.name();
        for (const auto& r : receipts) {
            ++found;
            std::fprintf(out, "%d  %-10s  %s  %-30s  %12" PRId64 "\n", year, r.table.c_str(),
                         r.date.c_str(), lha::escapeControls(r.party).c_str(), r.amount);
            for (const auto& file : r.files) {
                const auto hit = byName.find(upper(baseName(file)));
                std::string stored;
                if (hit != byName.end()) {
                    // The month folder of the receipt's date first, when there are several.
                    stored = hit->second.front();
                    // E.g. date 20240315 gives the prefix "2024/B03/". The last stored path under
                    // that prefix wins; otherwise the first one listed is kept.
                    const std::string month =
                        r.date.size() == 8 ? r.date.substr(0, 4) + "/B" + r.date.substr(4, 2) + "/"
                                           : std::string();
                    for (const auto& p : hit->second)
                        if (!month.empty() && p.compare(0, month.size(), month) == 0) stored = p;
                }
                if (stored.empty()) {
                    ++missing;
                    std::fprintf(out, "      %s  MISSING from %s\n",
                                 lha::escapeControls(file).c_str(), pdfName.c_str());
                } else {
                    std::fprintf(out, "      %s  in %s as %s\n", lha::escapeControls(file).c_str(),
                                 pdfName.c_str(), stored.c_str());
                    // `pdf` cannot be null here, because a hit needs byName entries and only a PDF
                    // archive fills them.
                    wanted[{year, false, pdf->generation}].insert(stored);
                }
            }
        }
    }
    // Flushed before the summary on `err`, so the two stay in order when they share a terminal.
    std::fflush(out);
    if (found == 0) {
        std::fprintf(err, "Tarnwick: no receipt found\n");
        // Damage outranks "nothing found".
        return status ? status : kNothing;
    }
    std::fprintf(err, "Tarnwick: %d receipts found; %d of their PDFs missing from the archives\n",
                 found, missing);
    if (q.restoreTo && !wanted.empty()) {
        const RestoreResult r = restoreEntries(wanted, where, *q.restoreTo, out, err);
        // Earlier damage is kept in preference to the restore's status.
        if (status == 0) status = r.status;
        std::fprintf(err, "Tarnwick: %d files restored below %s\n", r.restored,
                     q.restoreTo->c_str());
    }
    return status;
}

}  // namespace getback
