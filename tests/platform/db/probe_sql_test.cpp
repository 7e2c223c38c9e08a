// The probes' SQL text, checked without a database: which comparisons, which order, which
// parameters, for the index shapes the product has.

#include <gtest/gtest.h>

#include "platform/db/probe_sql.h"

namespace {

using db::detail::IndexPart;
using db::detail::Probe;
using db::detail::ProbeKind;
using db::detail::ProbeTerm;

// Each expected text below is this prefix followed by the WHERE, ORDER BY and LIMIT that probeSql
// appends.
const std::string kSelect = "SELECT rowid, * FROM \"t\"";

// Three ascending parts in their columns' own collation, as 主キー is declared.
const std::vector<IndexPart> kPlain = {{"日付", "BINARY", false, true},
                                       {"仕入先名", "BINARY", false, true},
                                       {"金額", "BINARY", false, true}};
// One part declared with another collation than its column's, and one descending part.
const std::vector<IndexPart> kMixed = {{"a", "NOCASE", false, false},
                                       {"b\"c", "BINARY", true, true}};

struct Case {
    const char* name;
    const std::vector<IndexPart>* parts;
    // The fields run in order: kind, forward, term, prefix length, limit. Where a case leaves out
    // the limit, the SQL shows LIMIT 1.
    Probe probe;
    const char* sql;
};

// The expected texts show the rules. The held prefix of parts is matched with IS, so NULL keys
// compare equal, and the term applies to the next part. ORDER BY follows the index with rowid last
// as the tie-breaker, and a backward probe flips each part's direction. A descending part is
// therefore ascending when read backward, and a part whose collation differs from its column's
// gets COLLATE spelled out in both WHERE and ORDER BY.
TEST(ProbeSql, namesEveryPartQuotedAndOrdersAsTheIndexWithRowidLast) {
    const std::vector<IndexPart> none;
    const Case cases[] = {
        {"no index: table order", &none, {ProbeKind::First, true}, " ORDER BY rowid LIMIT 1"},
        {"first row backward",
         &kPlain,
         {ProbeKind::First, false},
         " ORDER BY \"日付\" DESC, \"仕入先名\" DESC, \"金額\" DESC, rowid DESC LIMIT 1"},
        {"same key, later rowid, read ahead",
         &kPlain,
         {ProbeKind::SameKeyRowid, true, ProbeTerm::Above, 0, 32},
         " WHERE \"日付\" IS ? AND \"仕入先名\" IS ? AND \"金額\" IS ? AND rowid > ?"
         " ORDER BY \"日付\", \"仕入先名\", \"金額\", rowid LIMIT 32"},
        {"row value",
         &kPlain,
         {ProbeKind::RowValue, true},
         " WHERE (\"日付\", \"仕入先名\", \"金額\") > (?, ?, ?)"
         " ORDER BY \"日付\", \"仕入先名\", \"金額\", rowid LIMIT 1"},
        {"arm: first part equal, second above",
         &kPlain,
         {ProbeKind::Arm, true, ProbeTerm::Above, 1},
         " WHERE \"日付\" IS ? AND \"仕入先名\" > ?"
         " ORDER BY \"日付\", \"仕入先名\", \"金額\", rowid LIMIT 1"},
        {"arm: after NULL comes every value",
         &kPlain,
         {ProbeKind::Arm, true, ProbeTerm::IsNotNull, 0},
         " WHERE \"日付\" IS NOT NULL ORDER BY \"日付\", \"仕入先名\", \"金額\", rowid LIMIT 1"},
        {"collation spelled out, descending part reversed, quote doubled",
         &kMixed,
         {ProbeKind::Arm, false, ProbeTerm::IsNull, 1},
         " WHERE \"a\" COLLATE \"NOCASE\" IS ? AND \"b\"\"c\" IS NULL"
         " ORDER BY \"a\" COLLATE \"NOCASE\" DESC, \"b\"\"c\", rowid DESC LIMIT 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole string is compared, so any change in spacing, quoting or order shows up here.
        EXPECT_EQ(db::detail::probeSql(kSelect, *c.parts, c.probe), kSelect + c.sql);
    }
}

TEST(ProbeSql, eachProbeHasItsOwnCode) {
    std::vector<unsigned> codes;
    for (auto kind : {ProbeKind::First, ProbeKind::SameKey, ProbeKind::SameKeyRowid,
                      ProbeKind::RowValue, ProbeKind::Arm})
        for (bool forward : {false, true})
            for (auto term :
                 {ProbeTerm::Above, ProbeTerm::Below, ProbeTerm::IsNull, ProbeTerm::IsNotNull})
                for (std::size_t prefix : {0, 1, 2})
                    for (std::size_t limit : {1, 32})
                        codes.push_back(Probe{kind, forward, term, prefix, limit}.code());
    // 5 kinds × 2 directions × 4 terms × 3 prefixes × 2 limits gives 240 probes. After sorting, no
    // two equal neighbours means no two probes share a code.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

}  // namespace
