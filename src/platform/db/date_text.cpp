/*
 * Parses a Date column's stored text into a DateTime, sorting it into Empty, Date or NotADate;
 * small helpers read digit runs, single separator characters and the optional time, and move a
 * shared cursor `at` forward so each step starts where the last one stopped.
 */
#include "platform/db/date_text.h"

#include <chrono>

namespace db::detail {
namespace {

// Reads between `min` and `max` digits at `at` into `out`; advances `at`.
bool digits(std::string_view s, size_t& at, size_t min, size_t max, int& out) {
    // Digits stop at `max`, so "20231" with max 4 yields 2023 and leaves the 1; fewer than `min`
    // fails, so minute "5" is refused while "05" passes.
    out = 0;
    size_t n = 0;
    while (at < s.size() && n < max && s[at] >= '0' && s[at] <= '9') {
        out = out * 10 + (s[at] - '0');
        ++at;
        ++n;
    }
    return n >= min;
}

bool expect(std::string_view s, size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

bool validDay(int year, int month, int day) {
    using namespace std::chrono;
    // year_month_day::ok() rejects days the month lacks, leap years included: 2024-02-29 passes,
    // 2023-02-29 does not.
    return month >= 1 && month <= 12 && day >= 1 &&
           year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                          std::chrono::day{unsigned(day)}}
               .ok();
}

bool readTime(std::string_view s, size_t& at, DateTime& d) {
    if (!digits(s, at, 1, 2, d.hour) || !expect(s, at, ':') || !digits(s, at, 2, 2, d.minute))
        return false;
    if (at < s.size() && s[at] == ':') {
        ++at;
        if (!digits(s, at, 2, 2, d.second)) return false;
        if (at < s.size() && s[at] == '.') {
            ++at;
            int fraction = 0;
            // The fraction must have at least one digit but is read only to be skipped.
            if (!digits(s, at, 1, 9, fraction)) return false;
        }
    }
    return d.hour <= 23 && d.minute <= 59 && d.second <= 59;
}

}  // namespace

DateText parseDateText(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {DateText::Empty, {}};
    // Trailing blanks go too; since a non-blank exists, find_last_not_of cannot be npos here.
    const std::string_view s = text.substr(first, text.find_last_not_of(' ') - first + 1);
    DateText out;
    DateTime& d = out.date;
    size_t at = 0;
    // A bare year such as "2023" ends here and stays NotADate.
    if (!digits(s, at, 4, 4, d.year) || at >= s.size()) return out;
    // The separator is remembered, so "2023-01/05" fails at the second expect().
    const char separator = s[at];
    if (separator != '-' && separator != '/') return out;
    ++at;
    if (!digits(s, at, 1, 2, d.month) || !expect(s, at, separator) || !digits(s, at, 1, 2, d.day) ||
        !validDay(d.year, d.month, d.day))
        return out;
    if (at < s.size()) {
        if (s[at] != ' ' && s[at] != 'T') return out;
        ++at;
        // Anything left after the time, such as a zone suffix, makes it NotADate.
        if (!readTime(s, at, d) || at != s.size()) return out;
    }
    out.kind = DateText::Date;
    return out;
}

}  // namespace db::detail
