// Calendar dates for the subcommands that take "--date YYYY-MM-DD": parsing, the
// agent's "today" and the day before, and the date value the derivation keys on.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "admin/admin_tool.h"

namespace admin {

struct calendar_date {
    int year;
    int month;  // 1..12
    int day;    // 1..days of the month
};

// "YYYY-MM-DD", a real date of the Gregorian calendar (year 1 to 9999); throws
// usage_error otherwise.
calendar_date parse_date(const std::string& text);

// The local date at `when`, as the agent computes it for its passes.
calendar_date local_date(time_t when);

// The date of the option "--date", or the local date at `now` when it was not given;
// throws usage_error for an invalid date.
calendar_date date_option(const option_map& options, time_t now);

// The calendar day before `date` (across months, years and leap days).
calendar_date previous_day(const calendar_date& date);

// The date value of the password derivation.
uint32_t date_value(const calendar_date& date);

// "YYYY-MM-DD".
std::string iso_text(const calendar_date& date);

}  // namespace admin
