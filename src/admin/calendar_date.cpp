// The date rules the admin tool's subcommands share; "today" comes from the
// derivation's own local-date function, so the tool and the agent cannot disagree.
#include "admin/calendar_date.h"

#include <cctype>
#include <cstdio>

#include "password/password_derivation.h"
#include "utils/make_string.h"

namespace admin {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs month in 1..12; parse_date's short-circuit reaches this only after its range check.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads the digits of text[pos, pos+count) as a number; -1 when any is not a digit.
int read_digits(const std::string& text, size_t pos, size_t count) {
    // The caller keeps pos+count within text; a -1 fails the >= 1 tests of parse_date.
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

calendar_date parse_date(const std::string& text) {
    // Length and dashes are checked first, so read_digits never reads past the text; "2023-02-29"
    // passes the shape but fails the day test, and year 0000 is refused.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        const int year = read_digits(text, 0, 4);
        const int month = read_digits(text, 5, 2);
        const int day = read_digits(text, 8, 2);
        if (year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
            day <= days_in_month(year, month)) {
            return calendar_date{year, month, day};
        }
    }
    throw usage_error(str::make_string("invalid date '", text, "' (expected YYYY-MM-DD)"));
}

calendar_date local_date(time_t when) {
    const uint32_t value = pwd::local_date_value(when);
    // The value holds day*1000000 + month*10000 + year, so 15032024 unpacks to 2024-03-15.
    return calendar_date{static_cast<int>(value % 10000u), static_cast<int>(value / 10000u % 100u),
                         static_cast<int>(value / 1000000u)};
}

calendar_date date_option(const option_map& options, time_t now) {
    const auto it = options.find("date");
    return it != options.end() ? parse_date(it->second) : local_date(now);
}

calendar_date previous_day(const calendar_date& date) {
    if (date.day > 1) return calendar_date{date.year, date.month, date.day - 1};
    // 2024-03-01 gives 2024-02-29; January 1 falls back to December 31 of the year before.
    if (date.month > 1) {
        return calendar_date{date.year, date.month - 1, days_in_month(date.year, date.month - 1)};
    }
    return calendar_date{date.year - 1, 12, 31};
}

uint32_t date_value(const calendar_date& date) {
    return pwd::date_value(date.year, date.month, date.day);
}

std::string iso_text(const calendar_date& date) {
    char text[40];
    // Each %d prints at most 11 characters, so 36 bytes with the dashes and terminator fit in 40.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

}  // namespace admin
