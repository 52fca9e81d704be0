// The dates the admin tool checks and derives for: the day before, across every
// boundary, and "today" as the agent computes it.
#include "admin/calendar_date.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "password/password_derivation.h"
#include "scoped_env.h"

namespace {

TEST(CalendarDate, PreviousDayCrossesMonthsYearsAndLeapDays) {
    const char* const cases[][2] = {
        {"2026-03-08", "2026-03-07"}, {"2026-03-01", "2026-02-28"}, {"2024-03-01", "2024-02-29"},
        {"2000-03-01", "2000-02-29"}, {"1900-03-01", "1900-02-28"}, {"2026-01-01", "2025-12-31"},
        {"2026-05-01", "2026-04-30"}, {"2026-08-01", "2026-07-31"}, {"2026-12-31", "2026-12-30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admin::iso_text(admin::previous_day(admin::parse_date(c[0]))), c[1]) << c[0];
    }
}

TEST(CalendarDate, DateValueIsTheDerivationsKey) {
    EXPECT_EQ(admin::date_value(admin::parse_date("2024-03-05")), 5032024u);
    EXPECT_EQ(admin::date_value(admin::parse_date("2026-12-31")), 31122026u);
}

TEST(CalendarDate, TodayIsTheAgentsLocalDate) {
    const time_t when = 1772971200;  // 2026-03-08 12:00:00 UTC
    {
        // A zone far from UTC, so that a local date taken as UTC would show.
        test_support::scoped_env tz("TZ", std::string("<+14>-14"));  // POSIX form: UTC+14
        tzset();
        const admin::calendar_date today = admin::date_option({}, when);
        EXPECT_EQ(admin::iso_text(today), "2026-03-09");
        EXPECT_EQ(admin::date_value(today), pwd::local_date_value(when));
        EXPECT_EQ(admin::iso_text(admin::date_option({{"date", "2024-02-29"}}, when)),
                  "2024-02-29");
    }
    tzset();
}

}  // namespace
