// Text helpers in the "C" locale: only the six ASCII blanks are whitespace.
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace pwd {

namespace {
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string& ltrim(std::string& s) {
    std::string::size_type i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    s.erase(0, i);
    return s;
}

std::string& rtrim(std::string& s) {
    std::string::size_type n = s.size();
    while (n > 0 && is_space(s[n - 1])) --n;
    s.erase(n);
    return s;
}

std::string& trim(std::string& s) { return ltrim(rtrim(s)); }

}  // namespace pwd

namespace utils {

int32_t leading_int32(const std::string& text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::min<long>(std::max<long>(v, INT32_MIN), INT32_MAX));
}

}  // namespace utils
