// The password derivation shared with the management server, checked against the
// formula computed independently in the test: K = A || decimal date || passConSecret,
// A = MD5(S || upper(name)) for a group member or S itself for a single account,
// B[i] = 0x2D ^ RC4(K)[i], then the pattern generator over B.
#include "password/password_derivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/compute_digest.h"
#include "password/PasswordGenerator.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes openssl_md5(const bytes& data) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr), 1);
    out.resize(len);
    return out;
}

// The textbook RC4 keystream (no bytes dropped).
bytes rc4_keystream(const bytes& key, size_t n) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xff;
        std::swap(s[i], s[j]);
    }
    bytes out;
    for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        out.push_back(s[(s[i] + s[j]) & 0xff]);
    }
    return out;
}

bytes concat(const std::string& a) { return bytes(a.begin(), a.end()); }

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

bytes oracle_key(const std::string& station_seed, bool is_group, const std::string& date_text,
                 const std::string& name) {
    bytes key = concat(station_seed);
    if (is_group) {
        bytes input = key;
        const std::string up = upper(name);
        input.insert(input.end(), up.begin(), up.end());
        key = openssl_md5(input);
    }
    key.insert(key.end(), date_text.begin(), date_text.end());
    const auto secret = test_support::test_secrets().pass_con;
    key.insert(key.end(), secret.begin(), secret.end());
    return key;
}

// B[i] = 0x2D ^ keystream[i].
bytes oracle_bytes(const bytes& key, size_t n) {
    bytes b = rc4_keystream(key, n);
    for (auto& x : b) x ^= 0x2D;
    return b;
}

std::string station_seed(const std::string& seed_base, const std::string& host) {
    bytes input = concat(seed_base);
    const std::string up = upper(host);
    input.insert(input.end(), up.begin(), up.end());
    const auto secret = test_support::test_secrets().seed_base;
    input.insert(input.end(), secret.begin(), secret.end());
    const bytes s = openssl_md5(input);
    return std::string(s.begin(), s.end());
}

// 256 distinct characters outside ASCII (U+0100..U+01FF): with the pattern "111..."
// character i of the password is U+0100 + B[i], which exposes every byte.
std::wstring revealing_set() {
    std::wstring set;
    for (wchar_t c = 0x100; c < 0x200; ++c) set.push_back(c);
    return set;
}

std::string revealed(const bytes& b) {
    std::wstring wide;
    for (uint8_t x : b) wide.push_back(static_cast<wchar_t>(0x100 + x));
    return platform::wstring_to_utf8(wide);
}

class PasswordDerivation : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::install_test_secrets();
        _seed = station_seed("some secret text", "host1");
        _revealing.setUserChars1(revealing_set());
    }
    std::string derive(bool is_group, uint32_t date, const std::string& name,
                       const std::string& pattern = "vccvdddcvccvdc") {
        return pwd::derive_password(_seed, is_group, date, name, pattern, _default);
    }

    std::string _seed;
    PasswordGenerator _default;
    PasswordGenerator _revealing;
};

TEST_F(PasswordDerivation, StationSeedMatchesTheIndependentComputation) {
    EXPECT_EQ(pwd::compute_seed("some secret text", "host1"), _seed);
}

TEST_F(PasswordDerivation, KeyAndKeystreamFollowTheFormula) {
    struct input {
        bool is_group;
        uint32_t date;
        const char* date_text;
        const char* name;
        size_t key_size;
    };
    const input inputs[] = {
        {true, 5032024, "5032024", "alice", 55},    // 7 digits, no leading zero
        {true, 14122024, "14122024", "Alice", 56},  // 8 digits
        {false, 1012000, "1012000", "ignored", 55},       {false, 31122099, "31122099", "", 56},
        {true, 29022024, "29022024", "adm\xc3\xa4n", 56},  // UTF-8 bytes are not upper-cased
    };
    const std::string pattern(40, '1');
    for (const auto& in : inputs) {
        SCOPED_TRACE(std::string(in.name) + " " + in.date_text);
        const bytes key = oracle_key(_seed, in.is_group, in.date_text, in.name);
        EXPECT_EQ(key.size(), in.key_size);
        EXPECT_EQ(pwd::derive_password_seed(_seed, in.is_group, in.date, in.name), key);
        EXPECT_EQ(pwd::derive_password(_seed, in.is_group, in.date, in.name, pattern, _revealing),
                  revealed(oracle_bytes(key, pattern.size())));
    }
}

// Computed once with Python's hashlib and a separate RC4 from the formula, with the
// test secrets (seedBaseSecret 00..0f, passConSecret 10..2f) and seed base "some
// secret text" on host "host1": a change of any constant or order shows here.
TEST_F(PasswordDerivation, KnownPasswordsWithTheDefaultPattern) {
    struct known {
        bool is_group;
        uint32_t date;
        const char* name;
        const char* password;
    };
    const known cases[] = {
        {true, 5032024, "alice", "ihcu091mofmu7q"},
        {true, 14122024, "alice", "obpe130hekwo9w"},
        {false, 14122024, "alice", "oxso547haqwu4x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.date));
        EXPECT_EQ(derive(c.is_group, c.date, c.name), c.password);
    }
    _seed = station_seed("other base", "ws-042");
    EXPECT_EQ(derive(true, 29022024, "Administrator"), "onfa319sixpa4k");
}

TEST_F(PasswordDerivation, GroupMembersDifferButNotByLetterCase) {
    const uint32_t day = 14122024;
    EXPECT_EQ(derive(true, day, "admin"), derive(true, day, "ADMIN"));
    EXPECT_EQ(derive(true, day, "admin"), derive(true, day, "Admin"));
    EXPECT_NE(derive(true, day, "alice"), derive(true, day, "bob"));
}

TEST_F(PasswordDerivation, SingleAccountIgnoresTheName) {
    const uint32_t day = 14122024;
    EXPECT_EQ(derive(false, day, "alice"), derive(false, day, "bob"));
    EXPECT_NE(derive(false, day, "alice"), derive(true, day, "alice"));
}

TEST_F(PasswordDerivation, SameDaySamePasswordNextDayAnother) {
    for (const bool is_group : {true, false}) {
        SCOPED_TRACE(is_group);
        const std::string today = derive(is_group, 14122024, "alice");
        EXPECT_EQ(derive(is_group, 14122024, "alice"), today);
        EXPECT_NE(derive(is_group, 15122024, "alice"), today);
        EXPECT_NE(derive(is_group, 14122025, "alice"), today);
    }
}

// The escape and the escaped character use up their positions: the characters after
// them come from the same bytes as in an unescaped pattern of the same length.
TEST_F(PasswordDerivation, EscapesKeepEveryPositionOnItsOwnByte) {
    const std::string plain =
        pwd::derive_password(_seed, true, 5032024, "alice", "11111", _revealing);
    const std::string escaped =
        pwd::derive_password(_seed, true, 5032024, "alice", "1\\x11", _revealing);
    const std::wstring p = platform::utf8_to_wstring(plain);
    const std::wstring e = platform::utf8_to_wstring(escaped);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(e, std::wstring() + p[0] + L'x' + p[3] + p[4]);
}

TEST_F(PasswordDerivation, CharactersOutsideAsciiComeOutAsUtf8) {
    PasswordGenerator generator;
    generator.setUserChars1(L"\u00e4\u20ac");  // ä and €
    const std::string pattern = "1111111111";
    const bytes b = oracle_bytes(oracle_key(_seed, true, "5032024", "alice"), pattern.size());
    std::string expected;
    for (uint8_t x : b) expected += x % 2 == 0 ? "\xc3\xa4" : "\xe2\x82\xac";
    EXPECT_EQ(pwd::derive_password(_seed, true, 5032024, "alice", pattern, generator), expected);
}

TEST_F(PasswordDerivation, EmptyPatternGivesEmptyPassword) {
    EXPECT_EQ(derive(true, 5032024, "alice", ""), "");
}

TEST_F(PasswordDerivation, LogNamesTheAccountNeverThePassword) {
    auto& log = test_support::test_logger();
    log.clear();
    const std::string password = derive(true, 5032024, "alice");
    EXPECT_EQ(log.messages("DEBUG"), std::vector<std::string>{"computing password for 'alice'"});
    EXPECT_EQ(log.all_text().find(password), std::string::npos);
}

}  // namespace
