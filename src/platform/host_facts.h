// The time zone lookup behind platform::get_timezone, with its sources as
// parameters so tests can point it at files of their own instead of /etc.
#pragma once

#include <cstddef>

namespace platform {

// Where the time zone chain looks, in order.
struct timezone_sources {
    const char* timezone_file;  // first word of the last non-comment line; if it opens,
                                // it is the only file consulted
    const char* clock_file;     // keys "ZONE", then "TIMEZONE"
    const char* tz_file;        // key "TZ"
    const char* settings_file;  // key "MARROWGRANGE_AGENT_TIMEZONE"
    const char* env_variable;   // whole value, unchanged, as the last resort
};

// The system's table: /etc/timezone, /etc/sysconfig/clock, /etc/TIMEZONE,
// /etc/marrowgrange/settings and OLSONTZ.
const timezone_sources& system_timezone_sources();

// Runs the chain into tz (at most tzSize - 1 characters, terminated); returns tz, or
// null when no source gave a value. An environment value that does not fit counts
// as no value rather than being cut into a wrong zone name.
char* find_timezone(const timezone_sources& sources, char* tz, size_t tzSize);

}  // namespace platform
