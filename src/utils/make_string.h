// make_string: every composed log line and exception text is built here, by
// streaming each argument in order, so no message ever goes through a format string.
#pragma once

#include <sstream>
#include <string>

namespace str {

// Returns the text of all arguments inserted, in order, into a string stream
// (numbers in decimal, strings unchanged). Never throws but for allocation.
template <typename First, typename... Rest>
std::string make_string(const First& first, const Rest&... rest) {
    std::ostringstream os;
    os << first;
    ((os << rest), ...);
    return os.str();
}

}  // namespace str
