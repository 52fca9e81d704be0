// Small text helpers shared by the file readers: trimming and the clamped reading of
// a leading decimal number.
#pragma once

#include <cstdint>
#include <string>

namespace pwd {

// Whitespace (isspace in the "C" locale) removed in place; each returns s.
std::string& trim(std::string& s);
std::string& ltrim(std::string& s);
std::string& rtrim(std::string& s);

}  // namespace pwd

namespace utils {

// The leading base-10 integer as strtol reads it (blanks and a sign first, 0 when
// there is none), clamped into the 32-bit range.
int32_t leading_int32(const std::string& text);

}  // namespace utils
