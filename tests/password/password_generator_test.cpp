// The generator is half of a contract with the management server, which computes
// the same passwords on its own: every class table and every selection rule is
// checked against values written out here independently of the implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "password/PasswordGenerator.h"
#include "platform/platform.h"

namespace {

const std::wstring kVowelsLo = L"aeiouy";
const std::wstring kVowelsUp = L"AEIOUY";
const std::wstring kConsLo = L"bcdfghjklmnpqrstvwxz";
const std::wstring kConsUp = L"BCDFGHJKLMNPQRSTVWXZ";
const std::wstring kDigits = L"0123456789";
const std::wstring kSpecial = L"<>_-.()[]/\\:;@#$%&*";
const std::wstring kTable = kVowelsLo + kVowelsUp + kConsLo + kConsUp + kDigits + kSpecial;

// first, first+1, ... (wrapping at 256), count bytes.
std::vector<uint8_t> bytes_from(int first, size_t count) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// The password for bytes 0..255 with the same pattern character at every position,
// so that position i shows the character the class gives for byte value i.
std::wstring all_byte_values(const PasswordGenerator& gen, char pattern_char) {
    return gen.generatePassword(bytes_from(0, 256), std::string(256, pattern_char));
}

TEST(PasswordGenerator, KnownPasswords) {
    PasswordGenerator gen;
    struct Case {
        std::vector<uint8_t> src;
        std::string pattern;
        std::wstring expected;
    };
    const Case cases[] = {
        {bytes_from(0, 14), "vccvdddcvccvdc", L"acdo456kimny2r"},
        {bytes_from(200, 14), "vccvdddcvccvdc", L"icdy456kumne2r"},
        {std::vector<uint8_t>(6, 255), "vZVcCz", L"oOottT"},
        // Escaped characters and the backslash itself use up their bytes (2, 3, 5, 6).
        {bytes_from(0, 10), "ab\\cd\\\\e", L"aec4\\E"},
        // A trailing backslash appends nothing.
        {bytes_from(0, 3), "dd\\", L"01"},
        // An escaped byte above 0x7f comes out as its Latin-1 code point.
        {bytes_from(0, 2), "\\\xe4", L"\u00e4"},
        // Pattern longer than the bytes: cut at the bytes.
        {bytes_from(0, 3), "dddddd", L"012"},
        // Bytes beyond the pattern are ignored.
        {bytes_from(0, 9), "dd", L"01"},
        {{}, "vccv", L""},
        {bytes_from(0, 4), "", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gen.generatePassword(c.src, c.pattern), c.expected) << "pattern " << c.pattern;
    }
}

TEST(PasswordGenerator, EveryPatternCharacterDrawsFromItsClass) {
    PasswordGenerator gen;
    struct Case {
        char pattern_char;
        std::wstring chars;  // the class, in the order the byte value indexes it
    };
    const Case cases[] = {
        {'v', kVowelsLo},
        {'Z', kVowelsUp},
        {'V', kVowelsLo + kVowelsUp},
        {'c', kConsLo},
        {'z', kConsUp},
        {'C', kConsLo + kConsUp},
        {'a', kVowelsLo + kVowelsUp + kConsLo + kConsUp},
        {'A', kVowelsLo + kVowelsUp + kConsLo + kConsUp},
        {'l', L"abcdefghijklmnopqrstuvwxyz"},
        {'u', L"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {'d', kDigits},
        {'n', kDigits + kSpecial},
        {'s', kSpecial},
        // Without a defined set, 1, 2 and 3 draw from the whole table ...
        {'1', kTable},
        {'2', kTable},
        {'3', kTable},
        // ... and so does every character without a meaning of its own.
        {'*', kTable},
        {'x', kTable},
        {'b', kTable},
        {'L', kTable},
        {'D', kTable},
        {'S', kTable},
        {'U', kTable},
        {'0', kTable},
        {'4', kTable},
        {'^', kTable},
        {' ', kTable},
    };
    for (const auto& c : cases) {
        const std::wstring got = all_byte_values(gen, c.pattern_char);
        ASSERT_EQ(got.size(), 256u);
        for (size_t a = 0; a < 256; ++a) {
            ASSERT_EQ(got[a], c.chars[a % c.chars.size()])
                << "pattern character '" << c.pattern_char << "', byte " << a;
        }
    }
}

TEST(PasswordGenerator, ReductionIsPlainModuloWithoutRejection) {
    PasswordGenerator gen;
    const std::wstring got = all_byte_values(gen, 'v');
    for (wchar_t vowel : kVowelsLo) {
        const auto count = std::count(got.begin(), got.end(), vowel);
        EXPECT_EQ(count, (vowel == L'u' || vowel == L'y') ? 42 : 43) << char(vowel);
    }
}

TEST(PasswordGenerator, UserSetDefinitions) {
    struct Case {
        std::wstring definition;
        std::wstring set;  // the resulting set in order
    };
    std::wstring table_without_vowels;
    for (wchar_t ch : kTable) {
        if (kVowelsLo.find(ch) == std::wstring::npos) table_without_vowels += ch;
    }
    ASSERT_EQ(table_without_vowels.size(), 75u);
    const Case cases[] = {
        {L"^aeiouy", table_without_vowels},
        {L"^", kTable},
        // Excluding characters that are not in the table changes nothing.
        {L"^\u00e4\u20ac", kTable},
        // Excluding the whole table leaves the set empty, which means the whole table.
        {L"^" + kTable, kTable},
        {L"", kTable},
        {L"xx", L"xx"},
        {L"abcabc", L"abcabc"},
        // A caret after the first character is an ordinary member.
        {L"a^", L"a^"},
        {L"\u00e4\u20ac", L"\u00e4\u20ac"},
    };
    for (const auto& c : cases) {
        PasswordGenerator gen;
        gen.setUserChars1(c.definition);
        const std::wstring got = all_byte_values(gen, '1');
        for (size_t a = 0; a < 256; ++a) {
            ASSERT_EQ(got[a], c.set[a % c.set.size()]) << "byte " << a;
        }
    }
}

TEST(PasswordGenerator, SetsAreIndependentAndReplacedWhole) {
    PasswordGenerator gen;
    gen.setUserChars1(L"x");
    gen.setUserChars2(L"y");
    gen.setUserChars3(L"z");
    const std::vector<uint8_t> src = bytes_from(0, 4);
    EXPECT_EQ(gen.generatePassword(src, "1231"), L"xyzx");

    gen.setUserChars2(L"^");
    gen.setUserChars3(L"");
    EXPECT_EQ(gen.generatePassword(src, "1231"), L"xeix");
}

TEST(PasswordGenerator, NonAsciiSetsComeThroughUtf8Unchanged) {
    // The agent loads the sets from UTF-8 configuration text and sends the password
    // out as UTF-8; characters outside the table must survive both conversions.
    PasswordGenerator gen;
    gen.setUserChars1(platform::utf8_to_wstring("\xc3\xa4\xe2\x82\xac"));  // "ä€"
    gen.setUserChars2(platform::utf8_to_wstring("^\xc3\xa4"));             // whole table
    const std::wstring wide = gen.generatePassword(bytes_from(0, 5), "11d12");
    EXPECT_EQ(wide, L"\u00e4\u20ac2\u20acu");
    const std::string utf8 = "\xc3\xa4\xe2\x82\xac" + std::string("2\xe2\x82\xacu");
    EXPECT_EQ(platform::wstring_to_utf8(wide), utf8);
}

}  // namespace
