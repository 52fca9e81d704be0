// Small helpers shared by the crypto tests: hex text to bytes and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crypto_test {

// Parses hexadecimal digits, ignoring blanks, so vectors can be pasted as printed.
inline std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

template <typename Bytes>
std::string to_hex(const Bytes& b) {
    return to_hex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

inline const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace crypto_test
