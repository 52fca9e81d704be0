// Timestamp formatting for log lines.
#include "utils/format_time.h"

#include <iomanip>

namespace str {

std::ostream& format_time(std::ostream& o, time_t t) {
    struct tm tm_local {};
    localtime_r(&t, &tm_local);
    // Zero fill with setw(2) turns 7 into "07"; setw lasts for one insertion only, so every field
    // gets its own, and the caller's old fill character is saved here and restored below.
    const char fill = o.fill('0');
    o << (tm_local.tm_year + 1900) << '-' << std::setw(2) << (tm_local.tm_mon + 1) << '-'
      << std::setw(2) << tm_local.tm_mday << ' ' << std::setw(2) << tm_local.tm_hour << ':'
      << std::setw(2) << tm_local.tm_min << ':' << std::setw(2) << tm_local.tm_sec;
    o.fill(fill);
    return o;
}

}  // namespace str
