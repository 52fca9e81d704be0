// The default pattern: consonant/vowel syllables around digits.
#include "password/pattern.h"

namespace pwd {

const char* const kDefaultPattern = "vccvdddcvccvdc";

bool apply_default_pattern(std::string& pattern) {
    // Patterns of three or more characters stay. Shorter ones, the empty one included, are
    // replaced.
    if (pattern.size() >= 3) return false;
    pattern = kDefaultPattern;
    return true;
}

bool puts_nul_into_password(const std::string& pattern) {
    bool escaped = false;
    for (const char c : pattern) {
        if (escaped && c == '\0') return true;
        // A backslash that is itself escaped does not escape the next character.
        escaped = !escaped && c == '\\';
    }
    return false;
}

bool set_puts_nul_into_password(const std::string& chars) {
    // After a leading '^', a nul only names a character to exclude.
    return !chars.empty() && chars[0] != '^' && chars.find('\0') != std::string::npos;
}

}  // namespace pwd
