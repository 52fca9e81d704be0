// The pattern password generator: turns pseudo-random bytes into a password whose
// length and character classes are fixed by a pattern. Part of the derivation
// contract with the management server: tables and selection rules must not change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PasswordGenerator {
  public:
    static const int VOVEL_LO_OFFS = 0;
    static const int VOVEL_UP_OFFS = 6;
    static const int VOVEL_COUNT = 6;
    static const int CONS_LO_OFFS = 12;
    static const int CONS_UP_OFFS = 32;
    static const int CONS_COUNT = 20;
    static const int DIGITS_OFFS = 52;
    static const int DIGITS_COUNT = 10;
    static const int SPECIAL_OFFS = 62;
    static const int SPECIAL_COUNT = 19;
    static const int ALL_CHARS = 81;
    static const int ALPHA_COUNT = 26;

    // Position i of the pattern draws on byte i of src; a backslash escapes the next
    // pattern character. The result is cut at the shorter of the two.
    std::wstring generatePassword(const std::vector<uint8_t>& src,
                                  const std::string& pattern) const;

    // Each replaces one user character set from its definition: empty means "the
    // whole table", a leading '^' an exclusion list, anything else the characters
    // themselves in order.
    void setUserChars1(const std::wstring& charsDef);
    void setUserChars2(const std::wstring& charsDef);
    void setUserChars3(const std::wstring& charsDef);

  private:
    wchar_t patternChar(int src, char patternChar) const;
    wchar_t getChar(const std::vector<wchar_t>& chars, int src) const;
    void setChars(const std::wstring& charsDef, std::vector<wchar_t>& chars);

    static const wchar_t allowedChars[ALL_CHARS];
    static const wchar_t lowerCaseAlpha[ALPHA_COUNT];
    static const wchar_t upperCaseAlpha[ALPHA_COUNT];

    std::vector<wchar_t> userChars1;
    std::vector<wchar_t> userChars2;
    std::vector<wchar_t> userChars3;
};
