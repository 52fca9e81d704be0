// The pattern generator with arbitrary patterns, user character sets and bytes,
// through the UTF-8 conversions on both sides, as the agent and the admin tool use
// it: sets arrive as UTF-8, the password leaves as UTF-8.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "password/PasswordGenerator.h"
#include "password/password_derivation.h"
#include "platform/platform.h"

namespace {

// Characters the generator appends for the first n pattern positions.
size_t password_length(const std::string& pattern, size_t n) {
    size_t length = 0;
    bool escaped = false;
    for (size_t i = 0; i < n; ++i) {
        if (!escaped && pattern[i] == '\\') {
            escaped = true;
        } else {
            ++length;
            escaped = false;
        }
    }
    return length;
}

// A set converted to wide characters and back is the valid start of its UTF-8 text:
// the conversion stops at the first byte it cannot take and never repairs.
void check_set(const std::string& utf8) {
    const std::string back = platform::wstring_to_utf8(platform::utf8_to_wstring(utf8));
    fuzz::check(utf8.compare(0, back.size(), back) == 0,
                "a character set does not convert back to a prefix of itself");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::cursor in(data, size);
    const std::string pattern = in.short_string(64);
    const std::string set_1 = in.short_string(96);
    const std::string set_2 = in.short_string(96);
    const std::string set_3 = in.short_string(96);
    const std::string bytes = in.rest();
    const std::vector<uint8_t> src(bytes.begin(), bytes.end());

    check_set(set_1);
    check_set(set_2);
    check_set(set_3);

    PasswordGenerator generator;
    pwd::set_user_chars(generator, set_1, set_2, set_3);
    const std::wstring wide = generator.generatePassword(src, pattern);
    const size_t n = pattern.size() < src.size() ? pattern.size() : src.size();
    fuzz::check(wide.size() == password_length(pattern, n), "wrong password length");

    // Every character but an escaped NUL (which validation refuses in a pattern)
    // reaches UTF-8 and comes back as it was.
    const std::string utf8 = platform::wstring_to_utf8(wide);
    if (wide.find(L'\0') == std::wstring::npos) {
        fuzz::check(platform::utf8_to_wstring(utf8) == wide,
                    "the password does not survive its UTF-8 conversion");
    }
    return 0;
}
