// Value decoding that does not need the file: UTF-16 and Jet 4's compressed text, the stored
// date double, currency.

#include <cmath>
#include <cstdio>

#include "platform/jet/jet_reader.h"

namespace jetfile {
namespace {

// Writes one code point as UTF-8 at `o` and returns the end.
char* putUtf8(char* o, std::uint32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

// UTF-16 code units into UTF-8, written straight into a buffer that is large enough (three
// bytes per unit at most: a surrogate pair's two units become four). A surrogate half is
// kept in `pending` until its partner comes; a half without its partner is not text.
struct Utf16Writer {
    char* o;
    std::uint16_t pending = 0;

    bool put(std::uint16_t unit) {
        if (unit < 0x80 && pending == 0) {
            *o++ = static_cast<char>(unit);
            return true;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pending != 0) {
            if (!low) return false;
            o = putUtf8(o, 0x10000 + ((static_cast<std::uint32_t>(pending) - 0xD800) << 10) +
                               (unit - 0xDC00));
            pending = 0;
            return true;
        }
        if (low) return false;
        if (high) {
            pending = unit;
            return true;
        }
        o = putUtf8(o, unit);
        return true;
    }
};

// Howard Hinnant's civil_from_days: days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

bool decodeUtf16(const unsigned char* p, size_t n, std::string& out) {
    out.clear();
    if (n % 2 != 0) return false;
    out.resize(n / 2 * 3);
    Utf16Writer w{out.data()};
    for (size_t i = 0; i < n; i += 2)
        if (!w.put(static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8)))) return false;
    out.resize(static_cast<size_t>(w.o - out.data()));
    return w.pending == 0;
}

bool decodeJet4Text(const unsigned char* p, size_t n, std::string& out) {
    if (n < 2 || p[0] != 0xFF || p[1] != 0xFE) return decodeUtf16(p, n, out);
    // Compressed: one byte per character (its high byte zero) until a zero byte switches to
    // two-byte units, and the next zero byte at a unit's start switches back.
    out.clear();
    out.resize(n * 2);  // a compressed byte becomes at most two bytes, a unit at most three
    Utf16Writer w{out.data()};
    bool compressed = true;
    size_t i = 2;
    while (i < n) {
        if (p[i] == 0) {
            compressed = !compressed;
            ++i;
            continue;
        }
        std::uint16_t unit = p[i];
        if (compressed) {
            ++i;
        } else {
            if (i + 1 >= n) return false;
            unit = static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8));
            i += 2;
        }
        if (!w.put(unit)) return false;
    }
    out.resize(static_cast<size_t>(w.o - out.data()));
    return w.pending == 0;
}

bool dateText(double stored, std::string& out) {
    // Day 0 is 1899-12-30; the years 1 to 9999 lie between these day numbers.
    constexpr double kFirst = -693593.0;  // 0001-01-01
    constexpr double kLast = 2958465.0;   // 9999-12-31
    if (!std::isfinite(stored) || stored <= kFirst - 1 || stored >= kLast + 1) return false;
    // The integer part is the day (negative before 1899-12-30); the time is the fraction's
    // magnitude, so -1.25 is 1899-12-29 06:00.
    double whole = std::trunc(stored);
    auto day = static_cast<std::int64_t>(whole);
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(stored - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(day - 25569, y, m, d);
    if (y < 1 || y > 9999) return false;
    // By hand: this runs for every date of every row.
    char buf[19];
    auto two = [](char* at, unsigned v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    const auto year = static_cast<unsigned>(y);
    two(buf, year / 100);
    two(buf + 2, year % 100);
    buf[4] = '-';
    two(buf + 5, m);
    buf[7] = '-';
    two(buf + 8, d);
    buf[10] = ' ';
    two(buf + 11, static_cast<unsigned>(seconds / 3600));
    buf[13] = ':';
    two(buf + 14, static_cast<unsigned>(seconds / 60 % 60));
    buf[16] = ':';
    two(buf + 17, static_cast<unsigned>(seconds % 60));
    out.assign(buf, sizeof buf);
    return true;
}

std::string moneyText(std::int64_t units) {
    const bool negative = units < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return buf;
}

}  // namespace jetfile
