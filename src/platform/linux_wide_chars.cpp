// UTF-8 <-> wide-character conversion through the C library's iconv. The password
// character sets arrive as UTF-8 and the generated password leaves as UTF-8; both
// ends must agree with the server byte for byte, so bad input is not repaired: the
// conversion simply stops where the converter stops.
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/wipe.h"

namespace platform {

namespace {

const char* const utf8_encoding = "UTF-8";
const char* const wchar_t_encoding = "WCHAR_T";

// One iconv call over the whole input; whatever it converted before stopping stays
// in the zero-filled output. The conversion result is deliberately ignored; false
// only when no converter could be opened.
bool convert_once(const char* to, const char* from, const void* in, size_t in_bytes, void* out,
                  size_t out_bytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv's input pointer is not const for historical reasons; it never writes
    // through it.
    char* in_ptr = const_cast<char*>(static_cast<const char*>(in));
    char* out_ptr = static_cast<char*>(out);
    iconv(cd, &in_ptr, &in_bytes, &out_ptr, &out_bytes);
    iconv_close(cd);
    return true;
}

}  // namespace

std::wstring utf8_to_wstring(const std::string& str) {
    // Room for every byte as one character, plus the terminator and a spare zero.
    std::vector<wchar_t> out(str.size() + 2, L'\0');
    const bool opened = convert_once(wchar_t_encoding, utf8_encoding, str.c_str(), str.size() + 1,
                                     out.data(), out.size() * sizeof(wchar_t));
    std::wstring result = opened ? std::wstring(out.data()) : std::wstring();
    // The sets and passwords that pass through here are secrets.
    utils::secure_wipe(out);
    return result;
}

std::string wstring_to_utf8(const std::wstring& str) {
    // At most four bytes per character; five leaves a margin and a final zero.
    std::vector<char> out(5 * (str.size() + 1), '\0');
    const bool opened = convert_once(utf8_encoding, wchar_t_encoding, str.c_str(),
                                     (str.size() + 1) * sizeof(wchar_t), out.data(), out.size());
    std::string result = opened ? std::string(out.data()) : std::string();
    utils::secure_wipe(out);
    return result;
}

}  // namespace platform
