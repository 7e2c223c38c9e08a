/*
 * Turns a Probe and an index's key parts into one SELECT's SQL text: `where` builds the filter for
 * the probe's kind, and `orderBy` gives the index order with rowid as the final tiebreak and the
 * row limit. Both write each key through `keyExpr`, so filters and sort use the same collation.
 * Values appear only as positional `?` placeholders, which the caller binds in the order they
 * appear. `code` packs a probe's fields into a key for the prepared-statement cache.
 */
#include "platform/db/probe_sql.h"

namespace db::detail {
namespace {

std::string keyExpr(const IndexPart& p) {
    if (p.columnCollation) return quoteIdentifier(p.column);
    // Spelled out so that the comparison orders as the index does, whatever the column's
    // own collation is.
    return quoteIdentifier(p.column) + " COLLATE " + quoteIdentifier(p.collation);
}

std::string orderBy(const std::vector<IndexPart>& parts, bool forward, std::size_t limit) {
    std::string s = " ORDER BY ";
    for (const IndexPart& p : parts) {
        // A backward probe flips each part's direction: a descending part read backward sorts
        // ascending.
        const bool desc = p.descending != !forward;
        s += keyExpr(p) + (desc ? " DESC, " : ", ");
    }
    return s + (forward ? "rowid" : "rowid DESC") + " LIMIT " + std::to_string(limit);
}

std::string where(const std::vector<IndexPart>& parts, const Probe& probe) {
    std::string w;
    // The first term opens the WHERE and later ones join with AND. First adds no terms, so it gets
    // no WHERE at all.
    auto add = [&w](const std::string& t) { w += (w.empty() ? " WHERE " : " AND ") + t; };
    switch (probe.kind) {
        case ProbeKind::First:
            break;
        case ProbeKind::SameKey:
        case ProbeKind::SameKeyRowid:
            for (const IndexPart& p : parts) add(keyExpr(p) + " IS ?");
            if (probe.kind == ProbeKind::SameKeyRowid)
                add(probe.forward ? "rowid > ?" : "rowid < ?");
            break;
        case ProbeKind::RowValue: {
            std::string lhs, rhs;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                lhs += (i ? ", " : "") + keyExpr(parts[i]);
                rhs += i ? ", ?" : "?";
            }
            // For two parts this gives ("a", "b") > (?, ?).
            add("(" + lhs + ") > (" + rhs + ")");
            break;
        }
        case ProbeKind::Arm: {
            for (std::size_t i = 0; i < probe.prefix; ++i) add(keyExpr(parts[i]) + " IS ?");
            // `at` throws std::out_of_range unless prefix is less than the number of parts.
            const std::string e = keyExpr(parts.at(probe.prefix));
            switch (probe.term) {
                case ProbeTerm::Above:
                    add(e + " > ?");
                    break;
                case ProbeTerm::Below:
                    add(e + " < ?");
                    break;
                case ProbeTerm::IsNull:
                    add(e + " IS NULL");
                    break;
                case ProbeTerm::IsNotNull:
                    add(e + " IS NOT NULL");
                    break;
            }
            break;
        }
    }
    return w;
}

}  // namespace

// Example: an Arm probe, forward, term Below, limit 32, prefix 2 gives 4|8|16|128|512 = 668. Any
// limit above 1 sets the same bit.
unsigned Probe::code() const {
    // kind (3 bits) | forward | term (2 bits) | read-ahead | prefix from bit 8
    return static_cast<unsigned>(kind) | (forward ? 1u << 3 : 0u) |
           static_cast<unsigned>(term) << 4 | (limit > 1 ? 1u << 7 : 0u) |
           static_cast<unsigned>(prefix) << 8;
}

std::string quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        // For example, a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string probeSql(const std::string& selectFrom, const std::vector<IndexPart>& parts,
                     const Probe& probe) {
    return selectFrom + where(parts, probe) + orderBy(parts, probe.forward, probe.limit);
}

}  // namespace db::detail
