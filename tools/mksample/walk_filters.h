#pragma once
// The period tidy-up's walk over each of the eight tables, described as row filters for
// the year copy (db::RowFilter): which index it walks, from which start key, and which
// column it keeps rows by. The tables layer's tidy-up walks exactly these; tests and the
// benchmark use this description to make filtered copies.

#include <string>
#include <vector>

#include "platform/db/database_files.h"
#include "tables/schema.h"

namespace mksample {

// The filters for the tables of one database, for the period from..to (yyyymmdd texts).
std::vector<db::RowFilter> walkFilters(schema::Database database, const std::string& from,
                                       const std::string& to);

}  // namespace mksample
