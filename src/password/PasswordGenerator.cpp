// The pattern password generator. The tables, their order and the reduction of each
// byte modulo the class size are shared with the management server, which computes
// the same passwords: any change here breaks every password it recovers.
#include "password/PasswordGenerator.h"

#include <algorithm>
#include <iterator>

// clang-format off
const wchar_t PasswordGenerator::allowedChars[ALL_CHARS] = {
    // lower-case vowels (y counts as a vowel)
    L'a', L'e', L'i', L'o', L'u', L'y',
    // upper-case vowels
    L'A', L'E', L'I', L'O', L'U', L'Y',
    // lower-case consonants
    L'b', L'c', L'd', L'f', L'g', L'h', L'j', L'k', L'l', L'm',
    L'n', L'p', L'q', L'r', L's', L't', L'v', L'w', L'x', L'z',
    // upper-case consonants
    L'B', L'C', L'D', L'F', L'G', L'H', L'J', L'K', L'L', L'M',
    L'N', L'P', L'Q', L'R', L'S', L'T', L'V', L'W', L'X', L'Z',
    // digits
    L'0', L'1', L'2', L'3', L'4', L'5', L'6', L'7', L'8', L'9',
    // special characters
    L'<', L'>', L'_', L'-', L'.', L'(', L')', L'[', L']', L'/',
    L'\\', L':', L';', L'@', L'#', L'$', L'%', L'&', L'*',
};

const wchar_t PasswordGenerator::lowerCaseAlpha[ALPHA_COUNT] = {
    L'a', L'b', L'c', L'd', L'e', L'f', L'g', L'h', L'i', L'j', L'k', L'l', L'm',
    L'n', L'o', L'p', L'q', L'r', L's', L't', L'u', L'v', L'w', L'x', L'y', L'z',
};

const wchar_t PasswordGenerator::upperCaseAlpha[ALPHA_COUNT] = {
    L'A', L'B', L'C', L'D', L'E', L'F', L'G', L'H', L'I', L'J', L'K', L'L', L'M',
    L'N', L'O', L'P', L'Q', L'R', L'S', L'T', L'U', L'V', L'W', L'X', L'Y', L'Z',
};
// clang-format on

std::wstring PasswordGenerator::generatePassword(const std::vector<uint8_t>& src,
                                                 const std::string& pattern) const {
    const size_t n = std::min(pattern.size(), src.size());
    std::wstring password;
    password.reserve(n);
    bool escaped = false;
    for (size_t i = 0; i < n; ++i) {
        const char p = pattern[i];
        if (escaped) {
            // Patterns are ASCII; a stray high byte is taken as its Latin-1 code point
            // rather than sign-extended into a value no encoder accepts.
            password.push_back(static_cast<wchar_t>(static_cast<unsigned char>(p)));
            escaped = false;
        } else if (p == '\\') {
            escaped = true;
        } else {
            password.push_back(patternChar(src[i], p));
        }
    }
    return password;
}

void PasswordGenerator::setUserChars1(const std::wstring& charsDef) {
    setChars(charsDef, userChars1);
}
void PasswordGenerator::setUserChars2(const std::wstring& charsDef) {
    setChars(charsDef, userChars2);
}
void PasswordGenerator::setUserChars3(const std::wstring& charsDef) {
    setChars(charsDef, userChars3);
}

// clang-format off
wchar_t PasswordGenerator::patternChar(int src, char patternChar) const {
    switch (patternChar) {
        case 'v': return allowedChars[VOVEL_LO_OFFS + src % VOVEL_COUNT];
        case 'Z': return allowedChars[VOVEL_UP_OFFS + src % VOVEL_COUNT];
        case 'V': return allowedChars[VOVEL_LO_OFFS + src % (2 * VOVEL_COUNT)];
        case 'c': return allowedChars[CONS_LO_OFFS + src % CONS_COUNT];
        case 'z': return allowedChars[CONS_UP_OFFS + src % CONS_COUNT];
        case 'C': return allowedChars[CONS_LO_OFFS + src % (2 * CONS_COUNT)];
        case 'a':
        case 'A': return allowedChars[src % (2 * ALPHA_COUNT)];
        case 'l': return lowerCaseAlpha[src % ALPHA_COUNT];
        case 'u': return upperCaseAlpha[src % ALPHA_COUNT];
        case 'd': return allowedChars[DIGITS_OFFS + src % DIGITS_COUNT];
        case 'n': return allowedChars[DIGITS_OFFS + src % (DIGITS_COUNT + SPECIAL_COUNT)];
        case 's': return allowedChars[SPECIAL_OFFS + src % SPECIAL_COUNT];
        case '1': return getChar(userChars1, src);
        case '2': return getChar(userChars2, src);
        case '3': return getChar(userChars3, src);
        default: return allowedChars[src % ALL_CHARS];
    }
}
// clang-format on

wchar_t PasswordGenerator::getChar(const std::vector<wchar_t>& chars, int src) const {
    if (chars.empty()) return patternChar(src, '*');
    return chars[static_cast<size_t>(src) % chars.size()];
}

void PasswordGenerator::setChars(const std::wstring& charsDef, std::vector<wchar_t>& chars) {
    chars.clear();
    if (charsDef.empty()) return;
    if (charsDef[0] == L'^') {
        const std::wstring excluded = charsDef.substr(1);
        std::copy_if(std::begin(allowedChars), std::end(allowedChars), std::back_inserter(chars),
                     [&](wchar_t c) { return excluded.find(c) == std::wstring::npos; });
        return;
    }
    chars.assign(charsDef.begin(), charsDef.end());
}
