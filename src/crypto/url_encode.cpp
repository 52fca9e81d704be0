// Percent-encoding byte by byte; bytes of 0x80 and above are always escaped.
#include "crypto/url_encode.h"

#include <stdexcept>

#include "crypto/hex_encode.h"

namespace str {

std::string url_encode(const std::string& value) {
    std::string out;
    // In the worst case every byte becomes three characters.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // Unsigned, so bytes from 0x80 up compare as 128..255, fail every range test and are
        // escaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            toHex(&c, 1, out);
        }
    }
    return out;
}

std::string url_decode(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digit positions must exist: a trailing "%4" gives high = -1 and throws. low is only
        // read after a valid high digit.
        const int high = i + 2 < value.size() ? hex_digit_value(value[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(value[i + 2]) : -1;
        if (low < 0) throw std::invalid_argument("malformed percent-encoding");
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop increment then moves past the second one.
        i += 2;
    }
    return out;
}

}  // namespace str
