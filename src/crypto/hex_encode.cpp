// Hexadecimal encoding without separators or prefix.
#include "crypto/hex_encode.h"

namespace {
const char hexdigits_up[] = "0123456789ABCDEF";
}

// parse_hex_number skips any character for which this returns -1.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// tgt is appended to, not cleared. For example, byte 0x3C appends "3C" (high half first, from the
// 16-entry table).
void toHex(const void* data, size_t size, std::string& tgt) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        tgt += hexdigits_up[p[i] >> 4];
        tgt += hexdigits_up[p[i] & 0x0f];
    }
}

std::string hex_encode(const void* data, size_t len) {
    std::string out;
    // Reserving 2 * len lets toHex append without reallocating.
    out.reserve(2 * len);
    toHex(data, len, out);
    return out;
}

namespace pwd {

std::string to_hex(const std::vector<unsigned char>& buffer) {
    return hex_encode(buffer.data(), buffer.size());
}

}  // namespace pwd
