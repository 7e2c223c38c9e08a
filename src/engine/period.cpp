#include "engine/period.h"

#include <QDate>

namespace engine {

int yearOf(std::int64_t ymd) {
    return QString::number(ymd).left(4).toInt();
}

QString dateText(std::int64_t ymd) {
    return QString::number(ymd);
}

bool isCalendarDate(std::int64_t ymd) {
    return ymd >= 10000101 && ymd <= 99991231 &&
           QDate(static_cast<int>(ymd / 10000), static_cast<int>(ymd / 100 % 100),
                 static_cast<int>(ymd % 100))
               .isValid();
}

Period Period::wholeYear(int year) {
    return {year * 10000 + 101, year * 10000 + 1231};
}

std::vector<int> Period::months() const {
    std::vector<int> out;
    const int first = QString::number(from_).left(6).toInt();
    const int last = QString::number(to_).left(6).toInt();
    // Month by month: counting through the numbers would pass 202413..202500 at a year
    // end, which name no month folder.
    int year = first / 100, month = first % 100;
    if (month < 1) month = 1;
    while (year * 100 + month <= last) {
        if (month <= 12) out.push_back(year * 100 + month);
        if (month >= 12) {
            ++year;
            month = 1;
        } else {
            ++month;
        }
    }
    return out;
}

std::vector<int> Period::archiveYears(int saveYear) const {
    std::vector<int> out;
    for (int y = firstYear(); y <= lastYear() && y <= saveYear; ++y) out.push_back(y);
    return out;
}

namespace {

bool isLastDayOfFebruary(std::int64_t ymd) {
    return ymd % 10000 / 100 == 2 && isCalendarDate(ymd) && !isCalendarDate(ymd + 1);
}

// A From date keeps its day (29 February, which a common year lacks, becomes the 28th): the
// period must still start on the day the operator chose.
std::int64_t movedFrom(std::int64_t ymd, int years) {
    const std::int64_t moved = ymd + std::int64_t{years} * 10000;
    return isCalendarDate(moved) || !isCalendarDate(ymd) ? moved : moved - 1;
}

// A To date on the last day of February stays the last day of February: a period that ends
// on it keeps 29 February in a leap year (and cannot end on a day a common year lacks).
std::int64_t movedTo(std::int64_t ymd, int years) {
    const std::int64_t moved = ymd + std::int64_t{years} * 10000;
    if (isLastDayOfFebruary(ymd)) {
        const std::int64_t leapDay = moved - moved % 100 + 29;
        return isCalendarDate(leapDay) ? leapDay : leapDay - 1;
    }
    return moved;
}

}  // namespace

Period Period::movedByYears(int years) const {
    return {static_cast<std::int32_t>(movedFrom(from_, years)),
            static_cast<std::int32_t>(movedTo(to_, years))};
}

}  // namespace engine
