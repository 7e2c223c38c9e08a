// The Jet reader against files the Jet engine wrote, the independent reader, the derived
// files' expectations, and damaged or refused files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iconv.h>
#include <algorithm>

#include "jet_fixtures.h"
#include "platform/jet/jet_reader.h"

namespace fs = std::filesystem;
using jet_testing::Dump;

namespace {

// Declares dir, the unpacked fixture folder, in the enclosing test and skips the test when the
// archive is absent.
#define NEED_FIXTURES()                       \
    const auto dir = jet_testing::fixtures(); \
    if (!dir) GTEST_SKIP() << "jet-fixtures.tar.gz is absent";

// A readable fixture: its path under the fixture folder, the code page passed to the oracle, and
// how many user tables our reader must find.
struct GoodFile {
    const char* path;
    int codePage;
    size_t tables;
};

class JetFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(JetFiles, EveryTableReadsAsTheIndependentReaderReadsIt) {
    NEED_FIXTURES();
    const fs::path file = *dir / GetParam().path;
    const Dump ours = jet_testing::readWithOurs(file);
    // The table count is checked before the oracle is tried, so this check still runs where node
    // is not installed.
    EXPECT_EQ(ours.size(), GetParam().tables);
    const auto theirs = jet_testing::readWithOracle(file, GetParam().codePage);
    if (!theirs) GTEST_SKIP() << "the independent reader is not installed";
    ASSERT_EQ(ours.size(), theirs->size());
    for (const auto& [name, table] : ours) {
        SCOPED_TRACE(name);
        // Every table we read must also come from the oracle; the size check above rules out extra
        // tables on its side.
        ASSERT_TRUE(theirs->count(name));
        const auto& other = theirs->at(name);
        EXPECT_EQ(table.columns, other.columns);
        // Row order may differ where a row moved: the other reader reads it at its new
        // place, we at its old one.
        auto a = table.rows, b = other.rows;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a.size(), b.size());
        // Rows are compared one at a time after sorting, so a failure points at a single row
        // index.
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JetFiles,
                         ::testing::Values(GoodFile{"nwind.mdb", 1252, 9},
                                           GoodFile{"nwind-2020.mdb", 1252, 8},
                                           GoodFile{"derived/jet3-cp932.mdb", 932, 9},
                                           GoodFile{"derived/jet3-encoded.mdb", 932, 9},
                                           GoodFile{"DateTestDatabase.mdb", 1252, 1},
                                           GoodFile{"derived/jet4-ja.mdb", 1252, 1}));

TEST(JetReader, PatchedValuesReadAsExpected) {
    NEED_FIXTURES();
    QFile f(QString::fromStdString((*dir / "derived" / "expect.json").string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // expect.json maps each derived file to an object. Its key "tables" lists table names that
    // must exist, and "columns" maps a table to a column name it must have. Any other key is a
    // table name mapping column names to their expected texts, one per row in read order.
    const QJsonObject expect = QJsonDocument::fromJson(f.readAll()).object();
    for (const QString& fileName :
         {QString("jet3-cp932.mdb"), QString("jet3-encoded.mdb"), QString("jet4-ja.mdb")}) {
        SCOPED_TRACE(fileName.toStdString());
        const Dump ours = jet_testing::readWithOurs(*dir / "derived" / fileName.toStdString());
        const QJsonObject byTable = expect[fileName].toObject();
        for (auto t = byTable.begin(); t != byTable.end(); ++t) {
            if (t.key() == "tables") {
                for (const auto& name : t.value().toArray())
                    EXPECT_TRUE(ours.count(name.toString().toStdString())) << "table name";
                continue;
            }
            if (t.key() == "columns") {
                const QJsonObject named = t.value().toObject();
                for (auto c = named.begin(); c != named.end(); ++c) {
                    const auto& cols = ours.at(c.key().toStdString()).columns;
                    EXPECT_NE(
                        std::find(cols.begin(), cols.end(), c.value().toString().toStdString()),
                        cols.end())
                        << "column name";
                }
                continue;
            }
            const auto& table = ours.at(t.key().toStdString());
            const QJsonObject cols = t.value().toObject();
            for (auto c = cols.begin(); c != cols.end(); ++c) {
                const auto at =
                    std::find(table.columns.begin(), table.columns.end(), c.key().toStdString());
                ASSERT_NE(at, table.columns.end()) << c.key().toStdString();
                const size_t col = static_cast<size_t>(at - table.columns.begin());
                const QJsonArray want = c.value().toArray();
                // The expected array must cover every row, so an extra or missing row fails before
                // any value is compared.
                ASSERT_EQ(static_cast<size_t>(want.size()), table.rows.size());
                for (qsizetype r = 0; r < want.size(); ++r)
                    EXPECT_EQ(table.rows[static_cast<size_t>(r)][col].value_or("<NULL>"),
                              want[r].toString().toStdString())
                        << c.key().toStdString() << " row " << r;
            }
        }
    }
}

TEST(JetReader, DatesOfAnyYearComeFromTheStoredNumber) {
    NEED_FIXTURES();
    auto db = jetfile::Database::open((*dir / "DateTestDatabase.mdb").string());
    std::vector<std::string> dates;
    // Uses the text the reader gives the second column and checks only its year prefix.
    db->readRows("DateTest",
                 [&](const std::vector<jetfile::Value>& v) { dates.push_back(v[1].text); });
    ASSERT_GE(dates.size(), 3u);
    auto has = [&](const char* prefix) {
        return std::any_of(dates.begin(), dates.end(),
                           [&](const std::string& d) { return d.rfind(prefix, 0) == 0; });
    };
    // Years well before and after day 0 must come out, each as four digits with leading zeros.
    EXPECT_TRUE(has("0632-")) << ::testing::PrintToString(dates);
    EXPECT_TRUE(has("1898-"));
    EXPECT_TRUE(has("9999-"));
}

struct BadFile {
    const char* path;
    jetfile::Error::Kind kind;
    const char* says;  // a part of the message besides the file's name
};

class JetRefusals : public ::testing::TestWithParam<BadFile> {};

TEST_P(JetRefusals, AreLoudAndNameTheFileAndTheReason) {
    NEED_FIXTURES();
    const fs::path file = *dir / GetParam().path;
    // Any exception other than jetfile::Error escapes the try and fails the test through gtest.
    try {
        jet_testing::readWithOurs(file);
        FAIL() << "read without complaint";
    } catch (const jetfile::Error& e) {
        EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
        // Besides the kind, the message must name the file and contain the case's fragment.
        EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

using K = jetfile::Error::Kind;
INSTANTIATE_TEST_SUITE_P(
    Fixtures, JetRefusals,
    ::testing::Values(BadFile{"derived/bad-truncated.mdb", K::Damaged, "outside the file"},
                      BadFile{"derived/bad-torn-page.mdb", K::Damaged, "whole number"},
                      BadFile{"derived/bad-truncated-in-data.mdb", K::Damaged, "damaged"},
                      BadFile{"derived/bad-page-garbage.mdb", K::Damaged, "damaged"},
                      BadFile{"derived/bad-row-offsets.mdb", K::Damaged, "row-offset"},
                      BadFile{"derived/bad-cp932-byte.mdb", K::Undecodable, "CP932"},
                      BadFile{"derived/bad-version.mdb", K::Version, "version 7"},
                      BadFile{"derived/bad-not-jet.mdb", K::NotJet, "not a Jet"},
                      BadFile{"derived/jet3-password.mdb", K::Password, "password"},
                      BadFile{"ASampleDatabase.accdb", K::Ace, "ACE"}));

TEST(JetReader, AnUndecodableValueNamesTableColumnAndRow) {
    NEED_FIXTURES();
    try {
        jet_testing::readWithOurs(*dir / "derived" / "bad-cp932-byte.mdb");
        FAIL();
    } catch (const jetfile::Error& e) {
        EXPECT_THAT(e.what(), ::testing::MatchesRegex(
                                  "bad-cp932-byte\\.mdb: table .+, column .+, row [0-9]+: .*"));
    }
}

TEST(JetText, Jet4CompressedAndPlainFormsDecode) {
    struct Case {
        std::string bytes;
        const char* want;
    };
    // Without the leading 0xFF 0xFE marker, the bytes are plain two-byte little-endian units. With
    // the marker, the text starts in the one-byte compressed form and each zero byte switches
    // form, as the third case shows: A, switch, 山, switch, B.
    const Case cases[] = {
        {std::string("A\0B\0", 4), "AB"},
        {"\xFF\xFE"
         "AB",
         "AB"},
        // compressed, then two-byte units (山 U+5C71), then compressed again
        {std::string("\xFF\xFE"
                     "A\0\x71\x5C\0B",
                     8),
         "A山B"},
        // a surrogate pair (𠮷 U+20BB7) in the two-byte part
        {std::string("\xFF\xFE\0\x42\xD8\xB7\xDF", 7), "𠮷"},
        {std::string("\x42\xD8\xB7\xDF", 4), "𠮷"},
        {"", ""},
    };
    // Every valid case, including the empty input, must decode to its UTF-8 text.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(jetfile::decodeJet4Text(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                            c.bytes.size(), out));
        EXPECT_EQ(out, c.want);
    }
    // Refused inputs: a high or a low surrogate half on its own, an odd byte count in plain form,
    // and a switch to two-byte units with only one byte left.
    for (const std::string& bad : {std::string("\x42\xD8", 2), std::string("\xB7\xDF", 2),
                                   std::string("A\0B", 3), std::string("\xFF\xFE\0\x41", 4)}) {
        std::string out;
        EXPECT_FALSE(jetfile::decodeJet4Text(reinterpret_cast<const unsigned char*>(bad.data()),
                                             bad.size(), out))
            << out;
    }
}

// Jet 3 text is decoded through tables taken from iconv: every byte and every pair of bytes,
// each alone and between ASCII, decodes as iconv decodes it, and fails where iconv fails.
TEST(JetText, Jet3CodePagesDecodeExactlyAsIconv) {
    for (int codePage : {932, 1252}) {
        SCOPED_TRACE(codePage);
        iconv_t cv = iconv_open("UTF-8", codePage == 932 ? "CP932" : "CP1252");
        ASSERT_NE(cv, reinterpret_cast<iconv_t>(-1));
        auto viaIconv = [&](const std::string& in, std::string& out) {
            // Resets the converter's state so that one input cannot affect the next.
            iconv(cv, nullptr, nullptr, nullptr, nullptr);
            // Four output bytes per input byte, plus four, is room for any result, since no input
            // byte yields more than four UTF-8 bytes.
            out.assign(in.size() * 4 + 4, '\0');
            char* i = const_cast<char*>(in.data());
            size_t inLeft = in.size(), outLeft = out.size();
            char* o = out.data();
            // The second call, with null input, flushes any pending output; a failure in either
            // call means iconv refuses the input.
            if (iconv(cv, &i, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) ||
                iconv(cv, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1))
                return false;
            out.resize(out.size() - outLeft);
            return true;
        };
        int differ = 0;
        // b = -1 tests byte a on its own, otherwise the pair a b, each wrapped as "a"…"z"; that
        // makes 256 × 257 inputs, and the loops stop after five mismatches.
        for (unsigned a = 0; a < 256 && differ < 5; ++a)
            for (int b = -1; b < 256 && differ < 5; ++b) {
                std::string in = "a";
                in += static_cast<char>(a);
                if (b >= 0) in += static_cast<char>(b);
                in += "z";
                std::string want, got;
                const bool ok = viaIconv(in, want);
                const bool ours = jetfile::decodeCodePageText(
                    codePage, reinterpret_cast<const unsigned char*>(in.data()), in.size(), got);
                if (ok != ours || (ok && got != want)) {
                    ++differ;
                    ADD_FAILURE() << std::hex << a << " " << b << ": " << want << " / " << got;
                }
            }
        // A lead byte at the very end is cut short.
        std::string out;
        // Only code page 932 has lead bytes, so only there can the input end in the middle of a
        // character.
        if (codePage == 932) {
            EXPECT_FALSE(jetfile::decodeCodePageText(
                codePage, reinterpret_cast<const unsigned char*>("a\x81"), 2, out));
        }
        iconv_close(cv);
    }
}

TEST(JetValues, DatesAndCurrencyAreExact) {
    // Stored dates count days from 1899-12-30, with the fraction as time of day. For negative
    // values the fraction still runs forward from the day's start: -1.25 is day -1 (1899-12-29) at
    // 0.25 × 24 h = 06:00, and -0.5 is 12:00 on day 0.
    const std::pair<double, const char*> dates[] = {
        {0.0, "1899-12-30 00:00:00"},
        {-1.25, "1899-12-29 06:00:00"},
        {-0.5, "1899-12-30 12:00:00"},
        {1.5, "1899-12-31 12:00:00"},
        {-693593.0, "0001-01-01 00:00:00"},
        {2958465.999988426, "9999-12-31 23:59:59"},
        {45292.99999999, "2024-01-02 00:00:00"},
    };
    // 45292.99999999 is less than a millisecond short of midnight and comes out as the next day's
    // 00:00:00, so the time is rounded, not cut off.
    for (const auto& [stored, want] : dates) {
        std::string out;
        EXPECT_TRUE(jetfile::dateText(stored, out)) << stored;
        EXPECT_EQ(out, want) << stored;
    }
    std::string out;
    // One day past 9999-12-31, one day before 0001-01-01, and NaN are all refused.
    EXPECT_FALSE(jetfile::dateText(2958466.0, out));
    EXPECT_FALSE(jetfile::dateText(-693594.0, out));
    EXPECT_FALSE(jetfile::dateText(std::nan(""), out));
    // Currency is an integer scaled by 10000 and printed with four decimals; even the most
    // negative int64 prints in full.
    EXPECT_EQ(jetfile::moneyText(123400), "12.3400");
    EXPECT_EQ(jetfile::moneyText(-5), "-0.0005");
    EXPECT_EQ(jetfile::moneyText(INT64_MIN), "-922337203685477.5808");
}

}  // namespace
