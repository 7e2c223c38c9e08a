#include "walk_filters.h"

namespace mksample {

std::vector<db::RowFilter> walkFilters(schema::Database database, const std::string& from,
                                       const std::string& to) {
    std::vector<db::RowFilter> out;
    for (const schema::Table* t : schema::tablesOf(database)) {
        const std::string& date = t->columns[static_cast<size_t>(t->dateColumn - 1)].name;
        if (t->name.find("BLOG") != std::string::npos) {
            // The classification logs are walked on 主キー (their change time) from "0" and
            // kept by their date column.
            out.push_back({t->name, "主キー", t->columns[0].name, "0", date, from, to});
        } else if (t->dateColumn == 2) {
            // The change logs: KEY1 (their date) from "0".
            out.push_back({t->name, "KEY1", date, "0", date, from, to});
        } else {
            // Receipts and classifications: 主キー, whose first part is the date, from
            // "00000000".
            out.push_back({t->name, "主キー", date, "00000000", date, from, to});
        }
    }
    return out;
}

}  // namespace mksample
