// The Jet writer's cases read back by both independent readers, its header and catalog
// against files the Jet engine wrote, and its refusals.

#include "jet_writer.h"
#include "readers.h"
#include "temp_dir.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

struct CaseRow {
    std::vector<Cell> cells;
    Slot slot = Slot::Normal;
};

std::string repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

std::vector<CaseRow> caseRows(bool jet4, size_t filler) {
    std::vector<std::string> texts = {
        "", "\\", "～", "㈱", "ソ表", "髙①Ⅲ", "ｶﾀｶﾅ", "C:\\領収書\\2024", "a～b\\c"};
    if (jet4) {
        texts.push_back("𠮷野家");
        texts.push_back("全角　空白");  // U+3000: its low byte 0 keeps the text uncompressed
        texts.push_back("plain ascii");
    }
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
        const Slot slot = i % 97 == 5   ? Slot::Relocated
                          : i % 89 == 7 ? Slot::Deleted
                                        : Slot::Normal;
        add({std::string("行") + std::to_string(i) + repeat("ｱ", i % 40),
             i % 13 == 0 ? Cell{std::string("メモ") + std::to_string(i)} : std::nullopt,
             jet::dateOf(2024, 1 + unsigned(i % 12), 1 + unsigned(i % 28)),
             jet::Currency{static_cast<std::int64_t>(i) * 10000}, double(i) / 8, i % 3 == 0,
             std::int64_t(i % 30000), std::int64_t(i % 256)},
            slot);
    }
    return rows;
}

std::string currencyText(std::int64_t scaled) {
    const bool neg = scaled < 0;
    const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
    char frac[8];
    std::snprintf(frac, sizeof frac, "%04llu", static_cast<unsigned long long>(a % 10000));
    return (neg ? "-" : "") + std::to_string(a / 10000) + "." + frac;
}

struct Form {
    const char* name;
    jet::Version version;
    jet::TextForm text;
};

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
        std::map<std::int64_t, const CaseRow*> m;
        for (const CaseRow& r : rows_)
            if (r.slot != Slot::Deleted) m[std::get<std::int64_t>(*r.cells[0])] = &r;
        return m;
    }
    testing_support::TempDir dir_;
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
    EXPECT_EQ(table["rowCount"].toInt(), count_);
    const QJsonArray rows = table["rows"].toArray();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(want.size()));
    std::map<std::int64_t, QJsonArray> got;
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
        if (c[3])
            EXPECT_NEAR(g[3].toDouble(), std::get<jet::Date>(*c[3]).days, 1e-7);
        else
            EXPECT_TRUE(g[3].isNull());
        EXPECT_EQ(text(4), c[4] ? std::optional<std::string>(
                                      currencyText(std::get<jet::Currency>(*c[4]).scaled))
                                : std::nullopt);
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
        const Cell& y = row->cells[8];
        EXPECT_EQ(g[8], y ? std::to_string(std::get<std::int64_t>(*y)) : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WriterCases,
    ::testing::Values(Form{"Jet3Cp932", jet::Version::Jet3, jet::TextForm::Compressed},
                      Form{"Jet4Compressed", jet::Version::Jet4, jet::TextForm::Compressed},
                      Form{"Jet4ForceCompressed", jet::Version::Jet4,
                           jet::TextForm::ForceCompressed},
                      Form{"Jet4Plain", jet::Version::Jet4, jet::TextForm::Plain}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
