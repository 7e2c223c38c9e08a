#pragma once
// Reading a Date column's stored text. The product and the programs around it write dates
// in several forms; all of them are read as the same date.

#include <string_view>

#include "platform/db/dao_engine.h"

namespace db::detail {

struct DateText {
    enum Kind { Empty, Date, NotADate } kind = NotADate;
    DateTime date;  // when kind == Date
};

// "YYYY-MM-DD" or "YYYY/MM/DD" (month and day with one or two digits, the same separator
// twice), optionally followed by " HH:MM[:SS[.fff]]" or "THH:MM[:SS[.fff]]" (hour with one
// or two digits; the fraction is dropped). Blanks around the value are ignored; "" and
// blanks alone are Empty. A day that the month does not have (2023/02/30), an hour above
// 23 or anything else is NotADate.
[[nodiscard]] DateText parseDateText(std::string_view text);

}  // namespace db::detail
