// Base64 encoding and the lenient decoder the configuration files rely on.
#include "crypto/base64.h"

namespace {

// Index 0..63 gives the encoding character; position() below is its inverse.
const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

// Alphabet position of c, or -1 outside the alphabet.
int position(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const unsigned char* bytes_to_encode, unsigned int in_len) {
    std::string out;
    // (in_len + 2) / 3 * 4 is the padded output length; for example, 4 input bytes reserve 8
    // characters.
    out.reserve((in_len + 2) / 3 * 4);
    unsigned int i = 0;
    // Each 3 bytes become 4 characters. For example, "Man" (0x4D 0x61 0x6E) splits into the 6-bit
    // values 19, 22, 5 and 46, which gives "TWFu".
    for (; i + 3 <= in_len; i += 3) {
        const unsigned b0 = bytes_to_encode[i], b1 = bytes_to_encode[i + 1],
                       b2 = bytes_to_encode[i + 2];
        out += base64_chars[b0 >> 2];
        out += base64_chars[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += base64_chars[((b1 & 0x0f) << 2) | (b2 >> 6)];
        out += base64_chars[b2 & 0x3f];
    }
    const unsigned int rest = in_len - i;
    // One left-over byte gives two characters plus "=="; for example, 0x4D gives 19 and 16, which
    // is "TQ==".
    if (rest == 1) {
        const unsigned b0 = bytes_to_encode[i];
        out += base64_chars[b0 >> 2];
        out += base64_chars[(b0 & 0x03) << 4];
        out += "==";
    } else if (rest == 2) {
        const unsigned b0 = bytes_to_encode[i], b1 = bytes_to_encode[i + 1];
        out += base64_chars[b0 >> 2];
        out += base64_chars[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += base64_chars[(b1 & 0x0f) << 2];
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& encoded_string) {
    std::string out;
    out.reserve(encoded_string.size() / 4 * 3 + 2);
    int group[4];
    int k = 0;
    for (const char ch : encoded_string) {
        const int p = position(static_cast<unsigned char>(ch));
        // Because decoding stops here, "TWFu\nTWFu" decodes to "Man" only.
        if (p < 0) break;  // "=", blanks, line ends and foreign bytes end the text
        group[k++] = p;
        // Four 6-bit values make 24 bits, which are emitted as three bytes, highest bits first.
        if (k == 4) {
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            k = 0;
        }
    }
    // For example, "TQ" gives 19 and 16, which makes the one byte 0x4D. The low bits of the last
    // value are dropped.
    if (k >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (k == 3) out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
    return out;
}
