#pragma once
// The SQL text of a recordset's "LIMIT n" probes, built from an index's key parts alone, so
// that the text can be checked without a database.
//
// Order is the index's key columns (NULL before every value, as SQLite's own index order
// has it) with rowid as the final tiebreak, which is also how SQLite stores every index
// entry. A probe finds the first row(s) in that order (or the reverse) that satisfy one of:
//   First        every row
//   SameKey      all key parts equal (IS, so NULL matches NULL)
//   SameKeyRowid all key parts equal and a later (earlier) rowid
//   RowValue     the key as a whole above the bound: (k1..kn) > (?..?); exact only when no
//                bound part is NULL and every part ascends in its column's own collation
//   Arm          the first `prefix` parts equal (IS) and the next part above (below) its
//                bound, or NULL / not NULL
// Parameters are numbered in the order the probe names them: the key parts, then the rowid.
// Names reach the text only quoted; values only as parameters.

#include <cstddef>
#include <string>
#include <vector>

namespace db::detail {

// One key part of an index, in index order.
struct IndexPart {
    std::string column;
    std::string collation;
    bool descending = false;
    // The index's collation is the column's own, so the bare column compares the same.
    // SQLite only turns a row-value comparison into an index range when its terms carry
    // no COLLATE, so this decides whether the one-probe path can be used.
    bool columnCollation = false;
};

enum class ProbeKind : unsigned { First, SameKey, SameKeyRowid, RowValue, Arm };
enum class ProbeTerm : unsigned { Above, Below, IsNull, IsNotNull };

struct Probe {
    ProbeKind kind = ProbeKind::First;
    bool forward = true;
    ProbeTerm term = ProbeTerm::Above;  // Arm only
    std::size_t prefix = 0;             // Arm only: parts kept equal
    std::size_t limit = 1;              // rows fetched

    // A small number naming the probe, for a cache of prepared statements.
    [[nodiscard]] unsigned code() const;
};

// "name" with embedded double quotes doubled: the only way a name reaches SQL text.
[[nodiscard]] std::string quoteIdentifier(const std::string& name);

// `selectFrom` ("SELECT rowid, * FROM "t"") followed by the probe's WHERE and ORDER BY ...
// LIMIT. With no parts (no index) the order is rowid alone.
[[nodiscard]] std::string probeSql(const std::string& selectFrom,
                                   const std::vector<IndexPart>& parts, const Probe& probe);

}  // namespace db::detail
