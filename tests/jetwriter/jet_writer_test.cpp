// The Jet writer's cases read back by both independent readers, its header and catalog
// against files the Jet engine wrote, and its refusals.

#include "jet_writer.h"
#include "jet_product.h"
#include "readers.h"
#include "temp_dir.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using jet::Cell;
using jet::ColumnType;
using jet::Slot;
using jetcheck::mdbReaderPrefix;

namespace {

// --- one table with every column type, and the rows that try its edges ------------------

const jet::Table kCases{"Cases",
                        {{"N", ColumnType::Long},
                         {"T", ColumnType::Text, 60},
                         {"M", ColumnType::Memo},
                         {"D", ColumnType::DateTime},
                         {"C", ColumnType::Currency},
                         {"F", ColumnType::Double},
                         {"B", ColumnType::Boolean},
                         {"I", ColumnType::Integer},
                         {"Y", ColumnType::Byte}}};

// One test row: its cells in kCases column order and the slot it is written in, which is normal,
// moved to an overflow page, or deleted.
struct CaseRow {
    std::vector<Cell> cells;
    Slot slot = Slot::Normal;
};

std::string repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

// Builds the rows that try kCases' edges. add puts N first, numbered 1 upward, so N identifies a
// row wherever a reader finds it. Row 1 is NULL in every other column, and row 2 holds empty text
// and zero values. Then comes one row per text, one per memo with every second memo row relocated,
// and finally filler rows that spread the table over many pages.
std::vector<CaseRow> caseRows(bool jet4, size_t filler) {
    // Every text in this first list must exist in CP932, because Jet 3 rows use it; the texts that
    // only Jet 4 can hold are added below.
    std::vector<std::string> texts = {
        "", "\\", "～", "㈱", "ソ表", "髙①Ⅲ", "ｶﾀｶﾅ", "C:\\領収書\\2024", "a～b\\c"};
    if (jet4) {
        texts.push_back("𠮷野家");
        texts.push_back("全角　空白");  // U+3000: its low byte 0 keeps the text uncompressed
        texts.push_back("plain ascii");
    }
    // Dates at the edges: before the day-0 date 1899-12-30 and on it, the years 632 and 9999, and
    // a leap day.
    const std::vector<jet::Date> dates = {
        jet::dateOf(1899, 12, 29, 6, 0, 0), jet::dateOf(632, 3, 4, 12, 0, 0),
        jet::dateOf(9999, 12, 31, 23, 59, 59), jet::dateOf(1899, 12, 30),
        jet::dateOf(2024, 2, 29, 8, 15, 30)};
    const std::vector<std::string> memos = {
        "", "短いメモ", repeat("長いメモ＝", 200),  // one LVAL page
        repeat("とても長いメモ、続く。", 900),      // a chain of LVAL pages
        repeat("x", 5000)};
    std::vector<CaseRow> rows;
    std::int64_t n = 0;
    auto add = [&](std::vector<Cell> rest, Slot slot = Slot::Normal) {
        rest.insert(rest.begin(), Cell{++n});
        rows.push_back({std::move(rest), slot});
    };
    // NULL against "" in text and memo; NULL in every other column.
    add({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt});
    add({std::string(), std::string(), jet::dateOf(2000, 1, 1), jet::Currency{0}, 0.0, false,
         std::int64_t{0}, std::int64_t{0}});
    // Memos and dates cycle by index, so with 9 texts and 5 memos, text 5 gets memo 0 again.
    // Integer alternates between the ends of its range (32767 and -32768), and Byte alternates
    // between 0 and 255.
    for (size_t i = 0; i < texts.size(); ++i)
        add({texts[i], memos[i % memos.size()], dates[i % dates.size()],
             jet::Currency{-1234567890123 + static_cast<std::int64_t>(i)}, -0.5 * double(i),
             i % 2 == 0, std::int64_t{i % 2 ? -32768 : 32767}, std::int64_t{i % 2 ? 255 : 0}});
    for (size_t i = 0; i < memos.size(); ++i)
        add({std::string("memo ") + std::to_string(i), memos[i], dates[i % dates.size()],
             jet::Currency{922337203685477}, 1e300, true, std::int64_t{1}, std::int64_t{1}},
            i % 2 ? Slot::Relocated : Slot::Normal);
    // Rows enough for many pages, some relocated and some deleted on the way.
    for (size_t i = 0; i < filler; ++i) {
        // The relocation test is checked first, so a row matching both tests stays relocated. For
        // example, i = 5 is relocated, i = 7 is deleted and i = 96 is deleted.
        const Slot slot = i % 97 == 5   ? Slot::Relocated
                          : i % 89 == 7 ? Slot::Deleted
                                        : Slot::Normal;
        // The text grows with up to 39 halfwidth ｱ. The memo is present only on every 13th row and
        // NULL otherwise.
        add({std::string("行") + std::to_string(i) + repeat("ｱ", i % 40),
             i % 13 == 0 ? Cell{std::string("メモ") + std::to_string(i)} : std::nullopt,
             jet::dateOf(2024, 1 + unsigned(i % 12), 1 + unsigned(i % 28)),
             jet::Currency{static_cast<std::int64_t>(i) * 10000}, double(i) / 8, i % 3 == 0,
             std::int64_t(i % 30000), std::int64_t(i % 256)},
            slot);
    }
    return rows;
}

// Formats a Currency value, stored scaled by 10000, the way mdb-reader returns it as text. For
// example, -12345 gives "-1.2345" and 5 gives "0.0005". Negating through uint64 keeps the most
// negative int64 from overflowing.
std::string currencyText(std::int64_t scaled) {
    const bool neg = scaled < 0;
    const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
    char frac[8];
    std::snprintf(frac, sizeof frac, "%04llu", static_cast<unsigned long long>(a % 10000));
    return (neg ? "-" : "") + std::to_string(a / 10000) + "." + frac;
}

// One writer configuration: the test name, the Jet version and the text form.
struct Form {
    const char* name;
    jet::Version version;
    jet::TextForm text;
};

// Lets gtest print the form's name in messages instead of its raw bytes.
void PrintTo(const Form& f, std::ostream* os) {
    *os << f.name;
}

// Before each test, SetUp writes kCases with 1500 filler rows to cases.mdb, in the parameter's
// version and text form. count_ is taken from the writer, and it is the row count the readers must
// report.
class WriterCases : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        jet::Options o;
        o.textForm = GetParam().text;
        jet::Writer w(GetParam().version, o);
        const int t = w.addTable(kCases);
        rows_ = caseRows(GetParam().version == jet::Version::Jet4, 1500);
        for (const CaseRow& r : rows_) w.addRow(t, r.cells, r.slot);
        count_ = w.rowCount(t);
        w.write(file_);
    }
    // The rows readers must return, by N.
    std::map<std::int64_t, const CaseRow*> live() const {
        // Deleted rows are left out; the map is keyed by N so that each reader's rows can be
        // looked up in any order.
        std::map<std::int64_t, const CaseRow*> m;
        for (const CaseRow& r : rows_)
            if (r.slot != Slot::Deleted) m[std::get<std::int64_t>(*r.cells[0])] = &r;
        return m;
    }
    testing_support::TempDir dir_;
    // Declared after dir_, so dir_ is already constructed when this path is made from it.
    fs::path file_ = dir_ / "cases.mdb";
    std::vector<CaseRow> rows_;
    std::int64_t count_ = 0;
};

TEST_P(WriterCases, MdbReaderReadsEveryValueOnce) {
    if (mdbReaderPrefix().empty())
        GTEST_SKIP() << "node or the npm package mdb-reader is missing (scripts/install-deps)";
    const QJsonObject table =
        jetcheck::mdbReaderRead(file_)["tables"].toObject()["Cases"].toObject();
    const auto want = live();
    // The count stated in the file must equal the writer's own count, and the rows array must hold
    // exactly the live rows.
    EXPECT_EQ(table["rowCount"].toInt(), count_);
    const QJsonArray rows = table["rows"].toArray();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(want.size()));
    std::map<std::int64_t, QJsonArray> got;
    // Keyed by N, so a row returned twice collapses into one entry, which the size check below
    // then catches.
    for (const QJsonValue& r : rows) got[r.toArray()[0].toInteger()] = r.toArray();
    ASSERT_EQ(got.size(), want.size()) << "a row was returned twice";
    for (const auto& [n, row] : want) {
        SCOPED_TRACE("row N=" + std::to_string(n));
        ASSERT_TRUE(got.count(n));
        const QJsonArray g = got[n];
        const auto& c = row->cells;
        auto text = [&](int i) {
            return g[i].isNull() ? std::optional<std::string>() : g[i].toString().toStdString();
        };
        auto want_text = [&](int i) {
            return c[i] ? std::optional<std::string>(std::get<std::string>(*c[i])) : std::nullopt;
        };
        EXPECT_EQ(text(1), want_text(1));
        EXPECT_EQ(text(2), want_text(2));
        // Dates compare within 1e-7 of a day (under 9 ms), because the reader returns a floating
        // day number.
        if (c[3])
            EXPECT_NEAR(g[3].toDouble(), std::get<jet::Date>(*c[3]).days, 1e-7);
        else
            EXPECT_TRUE(g[3].isNull());
        EXPECT_EQ(text(4), c[4] ? std::optional<std::string>(
                                      currencyText(std::get<jet::Currency>(*c[4]).scaled))
                                : std::nullopt);
        // Doubles compare exactly: values such as -0.5 * i, i / 8 and 1e300 must come back bit for
        // bit.
        if (c[5])
            EXPECT_EQ(g[5].toDouble(), std::get<double>(*c[5]));
        else
            EXPECT_TRUE(g[5].isNull());
        EXPECT_EQ(g[6].toBool(), c[6] && std::get<bool>(*c[6]));  // a NULL boolean reads false
        for (int i : {7, 8}) {
            if (c[i])
                EXPECT_EQ(g[i].toInteger(), std::get<std::int64_t>(*c[i]));
            else
                EXPECT_TRUE(g[i].isNull());
        }
    }
}

TEST_P(WriterCases, LibmdbReadsEveryRowOnceWithItsText) {
    if (!jetcheck::haveMdbTools()) GTEST_SKIP() << "mdbtools is not installed";
    // The export's first line is the header; every other line is one row, with N in its first
    // cell.
    const auto exported = jetcheck::mdbExport(file_, "Cases");
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(exported.front(),
              (std::vector<std::string>{"N", "T", "M", "D", "C", "F", "B", "I", "Y"}));
    const auto want = live();
    ASSERT_EQ(exported.size() - 1, want.size());
    std::map<std::int64_t, const std::vector<std::string>*> got;
    for (size_t i = 1; i < exported.size(); ++i) got[std::stoll(exported[i][0])] = &exported[i];
    ASSERT_EQ(got.size(), want.size()) << "a row was returned twice";
    for (const auto& [n, row] : want) {
        SCOPED_TRACE("row N=" + std::to_string(n));
        ASSERT_TRUE(got.count(n));
        const auto& g = *got[n];
        // Only T and M are compared as text here; libmdb cannot tell NULL from "", so NULL is
        // expected as "".
        for (int i : {1, 2}) {
            const Cell& c = row->cells[static_cast<size_t>(i)];
            const std::string expect = c ? std::get<std::string>(*c) : "";
            // libmdb goes through UCS-2: a character outside the BMP comes back as "??".
            if (expect.find("\xF0") != std::string::npos) continue;
            // libmdb stops a memo at its bind size; the longest memo is compared by its start.
            if (i == 2 && expect.size() > 16000)
                EXPECT_EQ(g[2].substr(0, 1000), expect.substr(0, 1000));
            else
                EXPECT_EQ(g[static_cast<size_t>(i)], expect);
        }
        // The Byte column Y is compared as decimal text, with NULL read as "".
        const Cell& y = row->cells[8];
        EXPECT_EQ(g[8], y ? std::to_string(std::get<std::int64_t>(*y)) : "");
    }
}

// Jet 3 in CP932, and Jet 4 with each of its three text forms.
INSTANTIATE_TEST_SUITE_P(
    Forms, WriterCases,
    ::testing::Values(Form{"Jet3Cp932", jet::Version::Jet3, jet::TextForm::Compressed},
                      Form{"Jet4Compressed", jet::Version::Jet4, jet::TextForm::Compressed},
                      Form{"Jet4ForceCompressed", jet::Version::Jet4,
                           jet::TextForm::ForceCompressed},
                      Form{"Jet4Plain", jet::Version::Jet4, jet::TextForm::Plain}),
    [](const auto& info) { return std::string(info.param.name); });

// --- large tables, inline and through usage-map pages ----------------------------------

struct Large {
    const char* name;
    jet::Version version;
    bool referenceMaps;
    int rows;
};

void PrintTo(const Large& l, std::ostream* os) {
    *os << l.name;
}

// Writes one product table with many rows, with its usage maps held either inline or on their own
// pages, and checks that both readers return every row.
class LargeTables : public ::testing::TestWithParam<Large> {};

// Builds row i for a product table. Dates cycle through months and days, Long columns hold i, and
// other non-text columns hold i % 100. The 日付 text alternates between two date strings. Every
// other text is "name・i", except on every fifth row, where it is left NULL as the cell is
// default-constructed. Example: i = 7 gives "仕入先名・7".
std::vector<Cell> receiptRow(const schema::Table& t, int i) {
    std::vector<Cell> cells(t.columns.size());
    for (size_t k = 0; k < t.columns.size(); ++k) {
        const schema::Column& c = t.columns[k];
        if (c.type == schema::Type::Date)
            cells[k] = jet::dateOf(2024, 1 + unsigned(i % 12), 1 + unsigned(i % 28));
        else if (c.type == schema::Type::Long)
            cells[k] = std::int64_t{i};
        else if (c.type != schema::Type::Text)
            cells[k] = std::int64_t{i % 100};
        else if (c.name == "日付")
            cells[k] = std::string(i % 2 ? "20240615" : "20241231");
        else if (i % 5 != 0)
            cells[k] = c.name + "・" + std::to_string(i);
    }
    return cells;
}

TEST_P(LargeTables, EveryRowIsReadBack) {
    const Large p = GetParam();
    const bool libmdb = jetcheck::haveMdbTools(), npm = !mdbReaderPrefix().empty();
    if (!libmdb && !npm) GTEST_SKIP() << "neither mdbtools nor mdb-reader is installed";
    const schema::Table& t = schema::table("領収書");
    jet::Options o;
    // Chooses between usage maps held inline and usage maps referenced on their own pages.
    o.referenceUsageMaps = p.referenceMaps;
    jet::Writer w(p.version, o);
    const int id = w.addTable(jet::productTable(t));
    for (int i = 0; i < p.rows; ++i) w.addRow(id, receiptRow(t, i));
    testing_support::TempDir dir;
    const fs::path file = dir / "large.mdb";
    w.write(file);
    // Column 2 holds i, so in the last row it must read p.rows - 1.
    const std::string lastAmount = std::to_string(p.rows - 1);
    if (libmdb) {
        // mdbExportSummary gives only the line count and the last row, so 100000 rows need not be
        // compared one by one.
        const auto [count, last] = jetcheck::mdbExportSummary(file, t.name);
        EXPECT_EQ(count, static_cast<size_t>(p.rows));
        ASSERT_EQ(last.size(), t.columns.size());
        // Every text of the last row, which is long enough for Jet 3's jump table.
        const std::vector<Cell> want = receiptRow(t, p.rows - 1);
        for (size_t k = 0; k < t.columns.size(); ++k) {
            if (t.columns[k].type != schema::Type::Text) continue;
            EXPECT_EQ(last[k], want[k] ? std::get<std::string>(*want[k]) : "") << k;
        }
        EXPECT_EQ(last[2], lastAmount);
    }
    if (npm) {
        // The true argument makes the result carry rowsRead and the last row, instead of every
        // row.
        const QJsonObject got = jetcheck::mdbReaderRead(file, true)["tables"]
                                    .toObject()[QString::fromStdString(t.name)]
                                    .toObject();
        EXPECT_EQ(got["rowCount"].toInt(), p.rows);
        EXPECT_EQ(got["rowsRead"].toInt(), p.rows);
        EXPECT_EQ(got["last"].toArray()[2].toInt(), p.rows - 1);
        // Column 1 is the 仕入先名 text. 99999 and 19999 both leave 4 modulo 5, so the last row's text
        // is present and not NULL.
        EXPECT_EQ(got["last"].toArray()[1].toString().toStdString(), "仕入先名・" + lastAmount);
    }
}

// Jet 3 and Jet 4 with inline maps at 100000 rows, and with map pages at 20000 rows.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeTables,
                         ::testing::Values(Large{"Jet3Cp932", jet::Version::Jet3, false, 100000},
                                           Large{"Jet4", jet::Version::Jet4, false, 100000},
                                           Large{"Jet3Cp932MapPages", jet::Version::Jet3, true,
                                                 20000},
                                           Large{"Jet4MapPages", jet::Version::Jet4, true, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- header and catalog against files the Jet engine wrote ----------------------------------

std::string firstPage(const fs::path& file, size_t size) {
    // Reads the first size bytes; a shorter file leaves the rest of the buffer as zero bytes.
    std::ifstream in(file, std::ios::binary);
    std::string b(size, '\0');
    in.read(b.data(), static_cast<std::streamsize>(size));
    return b;
}

// The header's masked area in the clear (RC4 with the engine's fixed key).
std::string unmasked(std::string page, size_t length) {
    // RC4 key scheduling: the state table starts as the identity permutation and is shuffled with
    // the four key bytes.
    unsigned char s[256];
    const unsigned char key[] = {0xc7, 0xda, 0x39, 0x6b};
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // RC4 keystream XORed over length bytes from offset 0x18; XOR is its own inverse, so the same
    // pass would also mask clear bytes.
    for (size_t k = 0, i = 0, j = 0; k < length; ++k) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        page[0x18 + k] = static_cast<char>(page[0x18 + k] ^ s[(s[i] + s[j]) & 0xff]);
    }
    return page;
}

class EngineFiles : public ::testing::Test {
  protected:
    // Unpacks the fixture archive once for the whole suite. If the archive is missing or tar
    // fails, dir_ stays null and every test skips in SetUp.
    static void SetUpTestSuite() {
        const fs::path archive =
            fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "jet" / "jet-fixtures.tar.gz";
        if (!fs::exists(archive)) return;
        dir_ = new testing_support::TempDir;
        std::string out;
        if (jetcheck::run("tar xzf " + jetcheck::shellQuoted(archive) + " -C " +
                              jetcheck::shellQuoted(dir_->path()),
                          out) != 0) {
            delete dir_;
            dir_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "../shared/jet/jet-fixtures.tar.gz is absent";
    }
    static fs::path fixture(const std::string& name) {
        return dir_->path() / "jet-fixtures" / name;
    }
    // Writes a one-row 領収書 file in version v into dir, to set against the fixtures the engine
    // made.
    static fs::path ours(jet::Version v, const fs::path& dir) {
        jet::Writer w(v);
        const int t = w.addTable(jet::productTable(schema::table("領収書")));
        w.addRow(t, receiptRow(schema::table("領収書"), 1));
        const fs::path file = dir / "ours.mdb";
        w.write(file);
        return file;
    }
    static testing_support::TempDir* dir_;
};
testing_support::TempDir* EngineFiles::dir_ = nullptr;

// Reads a little-endian 32-bit value at offset at; it needs four bytes there.
std::uint32_t le32(const std::string& b, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Compares our header page with the engine's over the masked area plus 8 bytes, after unmasking
// both. Fields that differ by file are left out for Jet 4, and then checked for the rule they
// follow.
TEST_F(EngineFiles, HeaderPageHoldsWhatTheEngineWrites) {
    struct Case {
        jet::Version version;
        const char* file;
        size_t page, masked;
    };
    // The page sizes are Jet 3's 2048 and Jet 4's 4096 bytes.
    for (const Case& c : {Case{jet::Version::Jet3, "derived/jet3-cp932.mdb", 2048, 126},
                          Case{jet::Version::Jet4, "DateTestDatabase.mdb", 4096, 128}}) {
        SCOPED_TRACE(c.file);
        testing_support::TempDir dir;
        const std::string mine = unmasked(firstPage(ours(c.version, dir.path()), c.page), c.masked);
        const std::string engine = unmasked(firstPage(fixture(c.file), c.page), c.masked);
        for (size_t i = 0; i < 0x18 + c.masked + 8; ++i) {
            const bool jet4 = c.version == jet::Version::Jet4;
            // Jet 4: the code page (the engine file's is 1252), the password area and
            // the creation date differ by file.
            if (jet4 &&
                (i == 0x3c || i == 0x3d || (i >= 0x42 && i < 0x6a) || (i >= 0x72 && i < 0x7a)))
                continue;
            ASSERT_EQ(static_cast<unsigned char>(mine[i]), static_cast<unsigned char>(engine[i]))
                << "header byte 0x" << std::hex << i;
        }
        if (c.version == jet::Version::Jet4) {
            // An empty password is stored as the mask that the creation date gives.
            for (const std::string* h : {&mine, &engine}) {
                // The rule is checked on each file on its own, because the two creation dates
                // differ.
                double created;
                std::memcpy(&created, h->data() + 0x72, 8);
                for (size_t at = 0x42; at < 0x6a; at += 4)
                    EXPECT_EQ(le32(*h, at), static_cast<std::uint32_t>(std::floor(created)));
            }
        }
    }
}

TEST_F(EngineFiles, CatalogHasTheEnginesLayout) {
    if (!jetcheck::haveMdbTools()) GTEST_SKIP() << "mdbtools is not installed";
    struct Case {
        jet::Version version;
        const char* file;
        size_t page;
    };
    for (const Case& c : {Case{jet::Version::Jet3, "derived/jet3-cp932.mdb", 2048},
                          Case{jet::Version::Jet4, "DateTestDatabase.mdb", 4096}}) {
        SCOPED_TRACE(c.file);
        testing_support::TempDir dir;
        const fs::path mine = ours(c.version, dir.path());
        // The MSysObjects columns, as mdbtools prints them, must be identical in both files.
        EXPECT_EQ(jetcheck::mdbSchema(mine, "MSysObjects"),
                  jetcheck::mdbSchema(fixture(c.file), "MSysObjects"));
        // Page 2 is the catalog's definition: its page type, its tag and its table type.
        const std::string a = firstPage(mine, 3 * c.page).substr(2 * c.page);
        const std::string b = firstPage(fixture(c.file), 3 * c.page).substr(2 * c.page);
        EXPECT_EQ(a.substr(0, 2), b.substr(0, 2));
        if (c.version == jet::Version::Jet3) {
            EXPECT_EQ(a.substr(2, 2), "VC");
            EXPECT_EQ(a[20], b[20]);
        } else {
            EXPECT_EQ(a.substr(12, 4), b.substr(12, 4));
            EXPECT_EQ(a[40], b[40]);
        }
    }
}

// --- refusals ----------------------------------------------------------------------------

TEST(JetWriterRefuses, ValuesItCannotStoreNamingTableColumnAndRow) {
    // Each case first adds a valid row 1, then row 2 with a value the writer must refuse. The
    // error must name the table, row 2 and the case's reason, and rowCount must stay 1, so a
    // refused row leaves nothing behind.
    struct Case {
        const char* what;
        jet::Version version;
        jet::Column column;
        Cell value;
        const char* message;
    };
    // In the last case, 2100 bytes of text exceed a 2048-byte Jet 3 page, and the expected refusal
    // is the page's, even though the column is 255 long.
    const Case cases[] = {
        {"a character outside CP932",
         jet::Version::Jet3,
         {"名前", ColumnType::Text, 20},
         std::string("𠮷"),
         "column \"名前\": text has a character that CP932 cannot hold"},
        {"malformed UTF-8",
         jet::Version::Jet4,
         {"名前", ColumnType::Text, 20},
         std::string("\xff"),
         "not valid UTF-8"},
        {"text in a number column",
         jet::Version::Jet4,
         {"金額", ColumnType::Long},
         std::string("1"),
         "column \"金額\": value of the wrong kind"},
        {"an Integer out of range",
         jet::Version::Jet3,
         {"税率", ColumnType::Integer},
         std::int64_t{40000},
         "out of the column's range"},
        {"a negative Byte",
         jet::Version::Jet4,
         {"区分", ColumnType::Byte},
         std::int64_t{-1},
         "out of the column's range"},
        {"a row larger than a page",
         jet::Version::Jet3,
         {"摘要", ColumnType::Text, 255},
         std::string(2100, 'a'),
         "more than a page holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jet::Writer w(c.version);
        const int t = w.addTable({"表", {{"N", ColumnType::Long}, c.column}});
        // Row 1 is NULL in the column under test, so it is valid for every case.
        w.addRow(t, {std::int64_t{1}, std::nullopt});
        try {
            w.addRow(t, {std::int64_t{2}, c.value});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("table \"表\", row 2"), std::string::npos) << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
        }
        EXPECT_EQ(w.rowCount(t), 1);
    }
}

// Table names clash regardless of letter case ("TABLE" against "Table"), and names beginning with
// MSys are refused, as is a table with no columns. A row with more cells than the table has
// columns is refused. 2023-02-29 is refused because 2023 is not a leap year.
TEST(JetWriterRefuses, TablesAndRowsThatDoNotFit) {
    jet::Writer w(jet::Version::Jet4);
    const int t = w.addTable({"Table", {{"N", ColumnType::Long}}});
    EXPECT_THROW(w.addTable({"TABLE", {{"N", ColumnType::Long}}}), std::runtime_error);
    EXPECT_THROW(w.addTable({"MSysAnything", {{"N", ColumnType::Long}}}), std::runtime_error);
    EXPECT_THROW(w.addTable({"Empty", {}}), std::runtime_error);
    EXPECT_THROW(w.addRow(t, {std::int64_t{1}, std::int64_t{2}}), std::runtime_error);
    EXPECT_THROW(jet::dateOf(2023, 2, 29), std::runtime_error);
}

}  // namespace
