// UTF-8 <-> wide-character conversion: the character sets come in as UTF-8 and the
// password goes out as UTF-8, so both directions must be exact and must stop,
// not repair, at input they cannot convert.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(WideChars, Utf8ToWstring) {
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    // clang-format off
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "Hello, world! 0123 <>_-", L"Hello, world! 0123 <>_-"},
        {"two-byte letter is one character", "\xc3\xa4", L"\u00e4"},
        {"three-byte euro between ascii", "a\xe2\x82\xac" "b", L"a\u20ac" L"b"},
        {"four-byte character", "\xf0\x9f\x98\x80!", std::wstring{wchar_t(0x1F600), L'!'}},
        {"invalid byte in the middle stops", "ab\xff" "cd", L"ab"},
        {"stray continuation byte stops", "ab\x80" "cd", L"ab"},
        {"truncated sequence at the end stops", "ab\xc3", L"ab"},
        {"overlong form stops", "ab\xc0\xaf" "cd", L"ab"},
        {"encoded surrogate stops", "ab\xed\xa0\x80" "cd", L"ab"},
        {"zero byte inside ends the text", std::string("ab\0cd", 5), L"ab"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(platform::utf8_to_wstring(c.utf8), c.wide) << c.name;
    }
}

TEST(WideChars, WstringToUtf8) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8;
    };
    // clang-format off
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"abc XYZ 789 \\:;@", "abc XYZ 789 \\:;@"},
        {"two-byte", L"\u00e4", "\xc3\xa4"},
        {"three-byte", L"x\u20ac", "x\xe2\x82\xac"},
        {"four-byte", std::wstring{wchar_t(0x1F600)}, "\xf0\x9f\x98\x80"},
        {"zero inside ends the text", std::wstring(L"ab\0cd", 5), "ab"},
        {"surrogate has no UTF-8 form: stops", std::wstring{L'a', L'b', wchar_t(0xD800), L'c'},
         "ab"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(platform::wstring_to_utf8(c.wide), c.utf8) << c.name;
    }
}

TEST(WideChars, LongTextsFitTheWorkAreas) {
    // Every byte a character on the way in, four bytes per character on the way out:
    // the worst case of each output area.
    const std::string ascii(5000, 'q');
    EXPECT_EQ(platform::utf8_to_wstring(ascii), std::wstring(5000, L'q'));

    std::wstring emoji(3000, wchar_t(0x1F600));
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "\xf0\x9f\x98\x80";
    EXPECT_EQ(platform::wstring_to_utf8(emoji), expected);
    EXPECT_EQ(platform::utf8_to_wstring(expected), emoji);
}

}  // namespace
