// The log line timestamp: local time as YYYY-MM-DD HH:MM:SS.
#pragma once

#include <ctime>
#include <ostream>

namespace str {

// Writes t as local time ("2024-03-03 07:05:09") to o and returns o. Uses the
// re-entrant conversion, so both threads may call it at once.
std::ostream& format_time(std::ostream& o, time_t t);

}  // namespace str
