#pragma once
// The period of a pass: two dates From and To, each held as the eight-digit number
// yyyymmdd that the date fields show and the tidy-up compares as text.
//
// This type owns the date arithmetic of the program: the year of a date, the months and
// the years a period covers, and moving a period by whole years.

#include <QString>

#include <cstdint>
#include <vector>

namespace engine {

// The year of a date number: the number formed by the first four digits of its decimal
// text (2024 for 20240417). Dates travel as text, so this is how a year is read off them.
[[nodiscard]] int yearOf(std::int64_t ymd);

// The date number as eight-digit decimal text ("20240101").
[[nodiscard]] QString dateText(std::int64_t ymd);

// Whether `ymd` is a date of the calendar (20240229 is, 20230229 is not).
[[nodiscard]] bool isCalendarDate(std::int64_t ymd);

class Period {
  public:
    Period() = default;
    Period(std::int32_t from, std::int32_t to) : from_(from), to_(to) {}

    // 1 January to 31 December of `year`.
    [[nodiscard]] static Period wholeYear(int year);

    std::int32_t from() const { return from_; }
    std::int32_t to() const { return to_; }
    QString fromText() const { return dateText(from_); }
    QString toText() const { return dateText(to_); }
    int firstYear() const { return yearOf(from_); }
    int lastYear() const { return yearOf(to_); }

    // The months the period touches, as yyyymm numbers in order, whole months from the
    // month of From to the month of To.
    [[nodiscard]] std::vector<int> months() const;

    // The years whose PDF archives a pass with this period makes: from the year of From to
    // the year of To, but none after `saveYear`.
    [[nodiscard]] std::vector<int> archiveYears(int saveYear) const;

    // The period moved by `years` whole years (negative: back). The From date keeps its day
    // (29 February becomes the 28th in a common year); a To date on the last day of
    // February stays on the last day of February (28th or 29th as the new year has it).
    [[nodiscard]] Period movedByYears(int years) const;

    bool operator==(const Period&) const = default;

  private:
    std::int32_t from_ = 0;
    std::int32_t to_ = 0;
};

}  // namespace engine
