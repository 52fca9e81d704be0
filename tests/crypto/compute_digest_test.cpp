// The keyed digest and the station seed. Expected values were computed with an
// independent MD5 (Python's hashlib) over the byte strings named in each case.
#include "crypto/compute_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "test_support.h"

using crypto_test::to_hex;

namespace {

std::string digest_hex(const std::string& text, const std::string& key) {
    return to_hex(pwd::compute_digest(text, key));
}

TEST(ComputeDigest, IsMd5OfKeyThenUpperCasedText) {
    struct kase {
        std::string text;
        std::string key;
        std::string expected;  // MD5 of the bytes in the comment
    };
    const std::vector<kase> cases = {
        {"station-a", "key", "8a7387559723016c14ac28dec03e6ec0"},  // "keySTATION-A"
        {"STATION-A", "key", "8a7387559723016c14ac28dec03e6ec0"},  // "keySTATION-A"
        {"", "key", "3c6e0b8a9c15224a8228b9a98ca1531d"},           // "key"
        {"abc", "", "902fbdd2b1df0c4f70b4a5d23525e932"},           // "ABC"
        {"", "", "d41d8cd98f00b204e9800998ecf8427e"},              // ""
        // Bytes of 0x80 and above are not letters in the "C" locale: the UTF-8 of
        // a-umlaut (c3 a4) is hashed as it is, not turned into A-umlaut (c3 84).
        {"\xc3\xa4", "", "8419b71c87a225a2c70b50486fbee545"},
        {"\xc3\x84", "", "b66491b03046f0846fe4206bc6a0f3c0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_hex(c.text, c.key), c.expected)
            << "text \"" << c.text << "\" key \"" << c.key << '"';
    }
}

TEST(ComputeDigest, KeyCaseMattersTextCaseDoesNot) {
    EXPECT_EQ(digest_hex("station-a", "Key"), digest_hex("Station-A", "Key"));
    EXPECT_NE(digest_hex("station-a", "Key"), digest_hex("station-a", "key"));
    EXPECT_NE(digest_hex("\xc3\xa4", "k"), digest_hex("\xc3\x84", "k"));
}

TEST(ComputeDigest, PointerFormUsesEveryKeyByteIncludingZeros) {
    const std::string key("a\0b", 3);
    const std::vector<uint8_t> d = pwd::compute_digest("x", crypto_test::bytes(key), key.size());
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(d, pwd::compute_digest("x", key));
    EXPECT_NE(d, pwd::compute_digest("x", std::string("a")));
    EXPECT_EQ(pwd::compute_digest("x", nullptr, 0), pwd::compute_digest("X", std::string()));
}

TEST(ComputeSeed, IsMd5OfSeedBaseUpperHostAndSecret) {
    test_support::install_test_secrets();
    // MD5("base" "DB01" 00 01 .. 0f). The digest holds two zero bytes, which must
    // not shorten the returned string.
    const std::string expected_hex = "1fa2117d56a05debcd521a0000f5ee39";
    const std::string seed = pwd::compute_seed("base", "db01");
    ASSERT_EQ(seed.size(), 16u);
    EXPECT_EQ(to_hex(seed), expected_hex);
    EXPECT_EQ(seed[11], '\0');

    EXPECT_EQ(pwd::compute_seed("base", "DB01"), seed);
    EXPECT_NE(pwd::compute_seed("Base", "db01"), seed);
}

TEST(ComputeSeed, DependsOnTheInstalledSecret) {
    test_support::install_test_secrets();
    const std::string with_test_secret = pwd::compute_seed("base", "db01");
    pwd::shared_secrets other = test_support::test_secrets();
    other.seed_base[15] ^= 0xff;
    pwd::install_shared_secrets(other);
    const std::string with_other_secret = pwd::compute_seed("base", "db01");
    test_support::install_test_secrets();
    EXPECT_NE(with_test_secret, with_other_secret);
}

}  // namespace
