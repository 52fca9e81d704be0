// The default pattern: consonant/vowel syllables around digits.
#include "password/pattern.h"

namespace pwd {

const char* const kDefaultPattern = "vccvdddcvccvdc";

bool apply_default_pattern(std::string& pattern) {
    if (pattern.size() >= 3) return false;
    pattern = kDefaultPattern;
    return true;
}

}  // namespace pwd
