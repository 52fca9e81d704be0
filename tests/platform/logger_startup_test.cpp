// The logger's start-up settings, read from the environment: the debug switch and
// the rotation limit.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "scoped_env.h"

namespace {

using test_support::scoped_env;

TEST(LoggerStartup, DebugSwitch) {
    // Only "true", "TRUE" and "1" enable debug. Mixed case such as "True" and surrounding blanks
    // do not.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false},    {"false", false}, {"0", false},
        {"True", false},       {"yes", false}, {"true ", false}, {" 1", false},
        {"true", true},        {"TRUE", true}, {"1", true},
    };
    for (const auto& [value, on] : cases) {
        // scoped_env sets the variable, or unsets it for nullopt, for this iteration only.
        scoped_env env("MARROWGRANGE_AGENT_DEBUG", value);
        EXPECT_EQ(platform::is_debug_enabled(), on) << (value ? "'" + *value + "'" : "unset");
    }
}

TEST(LoggerStartup, MaxLogSize) {
    // Unset gives 10000000. Values below 1000 or not numeric give 1000. Leading blanks and "+" are
    // accepted, trailing text after the digits is ignored ("5000k" gives 5000), and overflow
    // saturates at LONG_MAX.
    const std::pair<std::optional<std::string>, long> cases[] = {
        {std::nullopt, 10000000},
        {"500", 1000},
        {"abc", 1000},
        {"-5", 1000},
        {"", 1000},
        {"999", 1000},
        {"1000", 1000},
        {"2000", 2000},
        {"5000k", 5000},
        {"  3000", 3000},
        {"+4000", 4000},
        {"99999999999999999999999", LONG_MAX},
    };
    for (const auto& [value, limit] : cases) {
        scoped_env env("MARROWGRANGE_AGENT_MAXLOGSIZE", value);
        EXPECT_EQ(platform::max_log_size(), limit) << (value ? "'" + *value + "'" : "unset");
    }
}

}  // namespace
