// The default password pattern and the rule that substitutes it. The management
// server substitutes the same pattern, so both are part of the derivation contract.
#pragma once

#include <string>

namespace pwd {

extern const char* const kDefaultPattern;

// Replaces a pattern shorter than 3 bytes with kDefaultPattern; true when it did.
bool apply_default_pattern(std::string& pattern);

// Whether the generator would put a NUL into a password from this pattern: an
// escaped NUL byte is copied into the password as it stands.
bool puts_nul_into_password(const std::string& pattern);
// Whether a user character set (UTF-8) could give a password a NUL: a NUL byte in
// a set that lists its characters (a set starting with '^' only excludes).
bool set_puts_nul_into_password(const std::string& chars);

}  // namespace pwd
