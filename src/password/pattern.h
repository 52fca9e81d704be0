// The default password pattern and the rule that substitutes it. The management
// server substitutes the same pattern, so both are part of the derivation contract.
#pragma once

#include <string>

namespace pwd {

extern const char* const kDefaultPattern;

// Replaces a pattern shorter than 3 bytes with kDefaultPattern; true when it did.
bool apply_default_pattern(std::string& pattern);

}  // namespace pwd
