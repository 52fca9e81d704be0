// Base64 (with its lenient decoder), upper-case hexadecimal and percent-encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/hex_encode.h"
#include "crypto/url_encode.h"
#include "crypto_test_util.h"

namespace {

std::string encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
}

// RFC 4648, section 10 ("Test Vectors").
TEST(Base64, Rfc4648TestVectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(encode(plain), text) << '"' << plain << '"';
        EXPECT_EQ(base64_decode(text), plain) << '"' << text << '"';
    }
}

TEST(Base64, SixteenRawBytesWithZerosRoundTrip) {
    const std::string seed("\x00\x01\x00\xff\x80\x00\x7f\x10\x00\x00\xfe\x3e\x3f\x00\xc3\x00", 16);
    const std::string text = encode(seed);
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(text.substr(22), "==");
    const std::string back = base64_decode(text);
    EXPECT_EQ(back.size(), 16u);
    EXPECT_EQ(back, seed);
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t len : {254, 255, 256}) {
        EXPECT_EQ(base64_decode(encode(all.substr(0, len))), all.substr(0, len)) << len;
    }
    // The alphabet's last two characters are + and /, not the URL-safe - and _.
    EXPECT_EQ(encode("\xfb\xff"), "+/8=");
}

// Decoding stops at the first character outside the alphabet, without an error; an
// unfinished group of 2 or 3 characters still yields its whole bytes.
TEST(Base64, LenientDecodingStopsAtTheFirstForeignCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zm9vYmFy\n", "foobar"},  // trailing line feed, as read from a file
        {"Zm9vYmFy\r\n", "foobar"},
        {"Zm9v YmFy", "foo"},  // a space ends the text
        {"Zm9v\nYmFy", "foo"},
        {"Zm9v=YmFy", "foo"},  // so does a misplaced "="
        {"Zm9v*YmFy", "foo"},
        {"Zm9v\xc3\xa4YmFy", "foo"},  // bytes of 0x80 and above are foreign too
        {"Zm9vYg", "foob"},           // padding may be missing
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},  // 4k + 1 characters: the last one is dropped
        {"Z", ""},
        {"=Zm9v", ""},
        {"", ""},
    };
    for (const auto& [text, plain] : cases) {
        EXPECT_EQ(base64_decode(text), plain) << '"' << text << '"';
    }
}

TEST(Hex, UpperCaseDigitsHighHalfFirst) {
    const uint8_t bytes[] = {0x0a, 0xff};
    EXPECT_EQ(hex_encode(bytes, 2), "0AFF");
    EXPECT_EQ(hex_encode(bytes, 0), "");

    uint8_t all[16];
    for (int i = 0; i < 16; ++i) all[i] = static_cast<uint8_t>(i * 0x11);
    EXPECT_EQ(hex_encode(all, 16), "00112233445566778899AABBCCDDEEFF");

    std::string target = "digest=";
    toHex(bytes, 2, target);
    EXPECT_EQ(target, "digest=0AFF");
    toHex(bytes + 1, 1, target);
    EXPECT_EQ(target, "digest=0AFFFF");
}

TEST(UrlEncode, KeepsUnreservedAndEscapesEverythingElseInUpperCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"Europe/Berlin", "Europe%2FBerlin"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
        {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& [value, encoded] : cases) {
        EXPECT_EQ(str::url_encode(value), encoded) << '"' << value << '"';
    }
}

}  // namespace
