// Our MD5 and RC4 against OpenSSL's libcrypto over random inputs of many lengths, with
// a fixed RNG seed so that a failure can be replayed. libcrypto is a test-only peer.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "crypto_test_util.h"

using crypto_test::to_hex;

namespace {

std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t len) {
    std::vector<uint8_t> out(len);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::string openssl_md5(const std::vector<uint8_t>& data) {
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5(data.data(), data.size(), digest);
    return to_hex(digest, sizeof digest);
}

// Feeds our MD5 in random pieces of 0 to max_piece bytes.
std::string our_md5_in_pieces(std::mt19937_64& rng, const std::vector<uint8_t>& data,
                              size_t max_piece) {
    hash::md5 h;
    size_t at = 0;
    while (at < data.size()) {
        const size_t piece = std::min<size_t>(rng() % (max_piece + 1), data.size() - at);
        h.update(data.data() + at, piece);
        at += piece;
    }
    const hash::md5::result r = h.finish();
    return to_hex(r.begin(), r.size());
}

std::string our_md5(const std::vector<uint8_t>& data) {
    hash::md5 h;
    h.update(data.data(), data.size());
    const hash::md5::result r = h.finish();
    return to_hex(r.begin(), r.size());
}

std::vector<size_t> test_lengths() {
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 5000; ++len) lengths.push_back(len);
    for (size_t len : {65536u, 1000003u, (1u << 22) + 17u}) lengths.push_back(len);
    return lengths;
}

TEST(Md5Differential, MatchesLibcryptoWholeAndInRandomPieces) {
    std::mt19937_64 rng(0x6d67'6d64'3521ULL);
    for (size_t len : test_lengths()) {
        const std::vector<uint8_t> data = random_bytes(rng, len);
        const std::string expected = openssl_md5(data);
        ASSERT_EQ(our_md5(data), expected) << "length " << len;
        // Small pieces cross every buffer position; large ones mix whole-block runs in.
        const size_t max_piece = (len % 2 == 0) ? 70 : 300;
        ASSERT_EQ(our_md5_in_pieces(rng, data, max_piece), expected)
            << "length " << len << " in random pieces up to " << max_piece;
    }
}

TEST(Rc4Differential, MatchesLibcryptoForRandomKeysAndLengths) {
    std::mt19937_64 rng(0x7263'3464'6966ULL);
    for (size_t len : test_lengths()) {
        // Keys of 1..256 bytes, zero bytes included as they come.
        const std::vector<uint8_t> key = random_bytes(rng, 1 + rng() % 256);
        const std::vector<uint8_t> data = random_bytes(rng, len);

        RC4_KEY peer;
        RC4_set_key(&peer, static_cast<int>(key.size()), key.data());
        std::vector<uint8_t> expected(len);
        RC4(&peer, len, data.data(), expected.data());

        rc4Cipher cipher;
        cipher.setKey(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
        std::vector<uint8_t> ours = data;
        // Random pieces: the keystream must continue across calls. Some pieces are first
        // run with saveState set, which must give the same bytes and not advance.
        size_t at = 0;
        while (at < len) {
            const size_t piece = std::min<size_t>(1 + rng() % 600, len - at);
            const bool probe = rng() % 3 == 0;
            std::vector<uint8_t> saved(ours.begin() + at, ours.begin() + at + piece);
            if (probe) cipher.crypt(saved.data(), static_cast<int>(piece), 1);
            cipher.crypt(ours.data() + at, static_cast<int>(piece), 0);
            if (probe) {
                ASSERT_TRUE(std::equal(saved.begin(), saved.end(), ours.begin() + at))
                    << "saveState piece of " << piece << " at " << at;
            }
            at += piece;
        }
        ASSERT_TRUE(ours == expected) << "length " << len << " key length " << key.size();
    }
}

}  // namespace
