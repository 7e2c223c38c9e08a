/*
 * Tests the connection-text helpers: SplitQuoted cuts text at a separator into at most six tokens,
 * and ParseConnect reads DSN, UID, PWD and DATABASE from those segments. isBareName tells whether
 * a database name carries any folder or drive part. Cases are tables of input and expected output,
 * checked in a loop that prints the input text on failure.
 */
#include "dao/connect.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// count is the value SplitQuoted must return; slots beyond the listed tokens must come back as an
// empty QString.
struct SplitCase {
    const char* text;
    short count;
    QStringList tokens;
};

TEST(SplitQuoted, SplitsTrimsKeepsQuotesAndStopsAtSix) {
    const SplitCase cases[] = {
        {"a;b;c", 3, {"a", "b", "c"}},
        {"a;", 2, {"a", ""}},  // trailing separator: a final empty token
        {"", 1, {""}},
        {"  a ; b  ", 2, {"a ", "b"}},       // blank before ";" stays, after it goes
        {"\"x;y\";z", 2, {"\"x;y\"", "z"}},  // quoted token keeps its quotes
        {"\"x;y", 1, {"\"x;y"}},             // unclosed quote: the rest is one token
        {"1;2;3;4;5;6;7;8", 6, {"1", "2", "3", "4", "5", "6"}},
        {"a;;b", 3, {"a", "", "b"}},
    };
    for (const SplitCase& c : cases) {
        std::array<QString, 6> out;
        // Filling with a marker proves that all six slots are written, and that unused ones are
        // reset, not left as they were.
        out.fill(QStringLiteral("stale"));
        const short n = dao::SplitQuoted(out, QString::fromUtf8(c.text), QStringLiteral(";"));
        EXPECT_EQ(n, c.count) << c.text;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)], i < c.tokens.size() ? c.tokens[i] : QString())
                << c.text << " token " << i;
    }
}

struct ParseCase {
    const char* connect;
    const char* dsn;
    const char* uid;
    const char* pwd;
    const char* database;
};

// A key is read only when it is exactly DSN, UID, PWD or DATABASE, and a later segment overwrites
// an earlier value. Values keep the blanks that SplitQuoted leaves before a separator.
TEST(ParseConnect, ReadsExactKeysLaterWinsValuesKeepBlanks) {
    const ParseCase cases[] = {
        {"DATABASE=ZNpdf.mdb", "", "", "", "ZNpdf.mdb"},
        {"DSN=d;UID=u;PWD=p;DATABASE=/x/y.mdb", "d", "u", "p", "/x/y.mdb"},
        {"database=x.mdb", "", "", "", ""},  // keys are case-sensitive
        {"Database=x.mdb;DATABASE=y.mdb", "", "", "", "y.mdb"},
        {"DATABASE=a.mdb ; UID=u", "", "u", "", "a.mdb "},  // blank before ";" stays
        {"DATABASE=a;DATABASE=b", "", "", "", "b"},         // a later segment wins
        {"DATABASE=a=b", "", "", "", "a=b"},                // the first "=" ends the key
        {"junk;DATABASE=x", "", "", "", "x"},
        {"A=1;B=2;C=3;D=4;E=5;F=6;DATABASE=x", "", "", "", ""},  // only six segments read
        {"DATABASE=ＺＮ　.mdb", "", "", "", "ＺＮ　.mdb"},
    };
    for (const ParseCase& c : cases) {
        const dao::ConnectParts p = dao::ParseConnect(QString::fromUtf8(c.connect));
        EXPECT_EQ(p.dsn, QString::fromUtf8(c.dsn)) << c.connect;
        EXPECT_EQ(p.uid, QString::fromUtf8(c.uid)) << c.connect;
        EXPECT_EQ(p.pwd, QString::fromUtf8(c.pwd)) << c.connect;
        EXPECT_EQ(p.database, QString::fromUtf8(c.database)) << c.connect;
    }
}

// An empty name counts as bare. A leading slash, an inner slash, a drive colon or backslashes each
// make a name not bare.
TEST(ParseConnect, BareNamesHaveNoFolderPart) {
    EXPECT_TRUE(dao::isBareName(QStringLiteral("ZNpdf.mdb")));
    EXPECT_TRUE(dao::isBareName(QString()));
    EXPECT_FALSE(dao::isBareName(QStringLiteral("/srv/ZNpdf.mdb")));
    EXPECT_FALSE(dao::isBareName(QStringLiteral("DATA/ZNpdf.mdb")));
    EXPECT_FALSE(dao::isBareName(QStringLiteral("C:ZNpdf.mdb")));
    EXPECT_FALSE(dao::isBareName(QStringLiteral("\\\\srv\\ZNpdf.mdb")));
}

}  // namespace
