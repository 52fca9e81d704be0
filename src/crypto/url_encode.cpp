// Percent-encoding byte by byte; bytes of 0x80 and above are always escaped.
#include "crypto/url_encode.h"

#include "crypto/hex_encode.h"

namespace str {

std::string url_encode(const std::string& value) {
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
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

}  // namespace str
