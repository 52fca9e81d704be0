// MD5 known answers and the streaming contract: pieces hash like the whole message.
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_util.h"

using crypto_test::bytes;
using crypto_test::to_hex;

namespace {

std::string md5_hex(const std::string& message) {
    hash::md5 h;
    h.update(bytes(message), message.size());
    const hash::md5::result r = h.finish();
    return to_hex(r.begin(), r.size());
}

// Feeds the message in pieces of `piece` bytes (the last one shorter).
std::string md5_hex_in_pieces(const std::string& message, size_t piece) {
    hash::md5 h;
    for (size_t at = 0; at < message.size(); at += piece) {
        h.update(bytes(message) + at, std::min(piece, message.size() - at));
    }
    const hash::md5::result r = h.finish();
    return to_hex(r.begin(), r.size());
}

struct known_answer {
    std::string message;
    std::string digest;
};

// RFC 1321, appendix A.5 ("Test suite").
const std::vector<known_answer> kRfc1321Suite = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    // 62 bytes: the padding does not fit and spills into a second block.
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321TestSuite) {
    for (const auto& kat : kRfc1321Suite) {
        EXPECT_EQ(md5_hex(kat.message), kat.digest) << "message \"" << kat.message << '"';
    }
}

TEST(Md5, Rfc1321TestSuiteFedInPieces) {
    for (const auto& kat : kRfc1321Suite) {
        for (size_t piece : {1, 3, 63, 64, 65}) {
            EXPECT_EQ(md5_hex_in_pieces(kat.message, piece), kat.digest)
                << "message \"" << kat.message << "\" in pieces of " << piece;
        }
    }
}

// Lengths around the block and padding boundaries: 55 still pads in one block,
// 56..63 leave no room for the bit count, 64 and 120..128 repeat that one block on.
TEST(Md5, PiecesMatchWholeAroundBlockBoundaries) {
    const std::vector<size_t> lengths = {0,   1,   55,  56,  57,  60,  63,  64,   65,  119,
                                         120, 121, 127, 128, 129, 191, 200, 1000, 4097};
    for (size_t len : lengths) {
        std::string message(len, '\0');
        for (size_t i = 0; i < len; ++i) message[i] = static_cast<char>(i * 7 + 3);
        const std::string whole = md5_hex(message);
        for (size_t piece : {1, 63, 64, 65}) {
            EXPECT_EQ(md5_hex_in_pieces(message, piece), whole)
                << "length " << len << " in pieces of " << piece;
        }
    }
}

// The compression function on its own: "abc" padded by hand into one block (0x80,
// zeros, bit count 24 at word 14) and transformed from the initial chaining values.
TEST(Md5, TransformOfOnePaddedBlockGivesTheDigest) {
    uint32_t block[16] = {};
    block[0] = 0x80636261;  // "abc" then 0x80, least significant byte first
    block[14] = 24;
    uint32_t buf[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    hash::MD5Transform(buf, block);
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(buf[i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(to_hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, UpdateWithLengthZeroChangesNothing) {
    const std::string message = "message digest";
    hash::md5 h;
    h.update(nullptr, 0);
    h.update(bytes(message), 5);
    h.update(bytes(message) + 5, 0);
    h.update(bytes(message) + 5, message.size() - 5);
    h.update(bytes(message), 0);
    const hash::md5::result r = h.finish();
    EXPECT_EQ(to_hex(r.begin(), r.size()), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5, ResultIsSameOnlyForSixteenEqualBytes) {
    hash::md5 h;
    h.update(bytes("abc"), 3);
    const hash::md5::result r = h.finish();
    ASSERT_EQ(r.size(), 16u);
    ASSERT_EQ(r.end() - r.begin(), 16);

    uint8_t copy[32] = {};
    std::copy(r.begin(), r.end(), copy);
    EXPECT_TRUE(r.is_same(copy, 16));
    // Matching leading bytes do not make a shorter or longer buffer the same digest.
    for (size_t len : {0, 1, 15, 17, 32}) {
        EXPECT_FALSE(r.is_same(copy, len)) << "length " << len;
    }
    for (size_t i = 0; i < 16; ++i) {
        uint8_t changed[16];
        std::copy(r.begin(), r.end(), changed);
        changed[i] ^= 0x01;
        EXPECT_FALSE(r.is_same(changed, 16)) << "byte " << i << " changed";
    }
}

}  // namespace
