// RC4 keystream known answers and the cipher object's contract (saveState, re-keying,
// raw keys with zero bytes, keys longer than the permutation).
#include "crypto/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_util.h"

using crypto_test::from_hex;
using crypto_test::to_hex;

namespace {

// Encrypting zeros yields the raw keystream, because each output byte is zero XOR the next
// keystream byte. saveState 0 lets the stream advance as a normal call would.
std::vector<uint8_t> keystream(const std::vector<uint8_t>& key, size_t len) {
    rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    std::vector<uint8_t> out(len, 0);
    cipher.crypt(out.data(), static_cast<int>(out.size()), 0);
    return out;
}

// One row of the RFC table: the key as hex, a byte offset into the keystream, and the 16 expected
// bytes at that offset.
struct keystream_vector {
    const char* key;
    size_t offset;
    const char* bytes;  // 16 keystream bytes from `offset` on
};

// RFC 6229, section 2 ("Test Vectors"): keys 0x0102..., and 0x833222772a from the
// second set, for 40 to 256-bit keys; nothing is dropped before offset 0.
const std::vector<keystream_vector> kRfc6229 = {
    {"0102030405", 0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
    {"0102030405", 16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
    {"0102030405", 240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
    {"0102030405", 256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
    {"0102030405", 496, "42 b7 d0 cd d9 18 a8 a3 3d d5 17 81 c8 1f 40 41"},
    {"0102030405", 512, "64 59 84 44 32 a7 da 92 3c fb 3e b4 98 06 61 f6"},
    {"0102030405", 752, "ec 10 32 7b de 2b ee fd 18 f9 27 76 80 45 7e 22"},
    {"0102030405", 768, "eb 62 63 8d 4f 0b a1 fe 9f ca 20 e0 5b f8 ff 2b"},
    {"0102030405", 1008, "45 12 90 48 e6 a0 ed 0b 56 b4 90 33 8f 07 8d a5"},
    {"0102030405", 1024, "30 ab bc c7 c2 0b 01 60 9f 23 ee 2d 5f 6b b7 df"},
    {"0102030405", 1520, "32 94 f7 44 d8 f9 79 05 07 e7 0f 62 e5 bb ce ea"},
    {"0102030405", 1536, "d8 72 9d b4 18 82 25 9b ee 4f 82 53 25 f5 a1 30"},
    {"0102030405", 2032, "1e b1 4a 0c 13 b3 bf 47 fa 2a 0b a9 3a d4 5b 8b"},
    {"0102030405", 2048, "cc 58 2f 8b a9 f2 65 e2 b1 be 91 12 e9 75 d2 d7"},
    {"0102030405", 3056, "f2 e3 0f 9b d1 02 ec bf 75 aa ad e9 bc 35 c4 3c"},
    {"0102030405", 3072, "ec 0e 11 c4 79 dc 32 9d c8 da 79 68 fe 96 56 81"},
    {"0102030405", 4080, "06 83 26 a2 11 84 16 d2 1f 9d 04 b2 cd 1c a0 50"},
    {"0102030405", 4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"},

    {"01020304050607", 0, "29 3f 02 d4 7f 37 c9 b6 33 f2 af 52 85 fe b4 6b"},
    {"01020304050607", 16, "e6 20 f1 39 0d 19 bd 84 e2 e0 fd 75 20 31 af c1"},
    {"01020304050607", 240, "91 4f 02 53 1c 92 18 81 0d f6 0f 67 e3 38 15 4c"},
    {"01020304050607", 256, "d0 fd b5 83 07 3c e8 5a b8 39 17 74 0e c0 11 d5"},
    {"01020304050607", 1520, "d2 aa 90 2b d4 2d 0d 7c fd 34 0c d4 58 10 52 9f"},
    {"01020304050607", 2048, "05 45 97 81 d4 1f da 7f 30 c1 be 7e 12 46 c6 23"},

    {"0102030405060708", 0, "97 ab 8a 1b f0 af b9 61 32 f2 f6 72 58 da 15 a8"},
    {"0102030405060708", 16, "82 63 ef db 45 c4 a1 86 84 ef 87 e6 b1 9e 5b 09"},
    {"0102030405060708", 240, "96 36 eb c9 84 19 26 f4 f7 d1 f3 62 bd df 6e 18"},
    {"0102030405060708", 256, "d0 a9 90 ff 2c 05 fe f5 b9 03 73 c9 ff 4b 87 0a"},

    {"0102030405060708090a", 0, "ed e3 b0 46 43 e5 86 cc 90 7d c2 18 51 70 99 02"},
    {"0102030405060708090a", 16, "03 51 6b a7 8f 41 3b eb 22 3a a5 d4 d2 df 67 11"},
    {"0102030405060708090a", 240, "3c fd 6c b5 8e e0 fd de 64 01 76 ad 00 00 04 4d"},
    {"0102030405060708090a", 256, "48 53 2b 21 fb 60 79 c9 11 4c 0f fd 9c 04 a1 ad"},

    {"0102030405060708090a0b0c0d0e0f10", 0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "52 48 c4 95 90 14 12 6a 6e 8a 84 f1 1d 1a 9e 1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "06 59 02 e4 b6 20 f6 cc 36 c8 58 9f 66 43 2f 2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d3 9d 56 6b c6 bc e3 01 07 68 15 15 49 f3 87 3f"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b4 01 10 c4 19 0b 56 22 a9 61 16 b0 01 7e d2 97"},
    {"0102030405060708090a0b0c0d0e0f10", 3072, "c0 5d 88 ab d5 03 57 f9 35 a6 3c 59 ee 53 76 23"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff 38 26 5c 16 42 c1 ab e8 d3 c2 fe 5e 57 2b f8"},

    {"0102030405060708090a0b0c0d0e0f101112131415161718", 0,
     "05 95 e5 7f e5 f0 bb 3c 70 6e da c8 a4 b2 db 11"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 16,
     "df de 31 34 4a 1a f7 69 c7 4f 07 0a ee 9e 23 26"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 240,
     "b0 6b 9b 1e 19 5d 13 d8 f4 a7 99 5c 45 53 ac 05"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 256,
     "6b d2 37 8e c3 41 c9 a4 2f 37 ba 79 f8 8a 32 ff"},

    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "ea a6 bd 25 88 0b f9 3d 3f 5d 1e 4c a2 61 1d 91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 16,
     "cf a4 5c 9f 7e 71 4b 54 bd fa 80 02 7c b1 43 80"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 240,
     "11 4a e3 44 de d7 1b 35 f2 e6 0f eb ad 72 7f d8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 256,
     "02 e1 e7 05 6b 0f 62 39 00 49 64 22 94 3e 97 b6"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1520,
     "40 f2 50 b2 6d 1f 09 6a 4a fd 4c 34 0a 58 88 15"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 3072,
     "62 5a 1a b0 0e e3 9a 53 27 34 6b dd b0 1a 9c 18"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4080,
     "a1 3a 7c 79 c7 e1 19 b5 ab 02 96 ab 28 c3 00 b9"},

    {"833222772a", 0, "80 ad 97 bd c9 73 df 8a 2e 87 9e 92 a4 97 ef da"},
    {"833222772a", 16, "20 f0 60 c2 f2 e5 12 65 01 d3 d4 fe a1 0d 5f c0"},
};

TEST(Rc4, Rfc6229Keystreams) {
    for (const auto& v : kRfc6229) {
        // The keystream is produced from position 0 through offset + 16, and only the last 16
        // bytes are kept. An offset such as 4080 therefore checks that the generator stays right
        // across thousands of steps.
        const std::vector<uint8_t> stream = keystream(from_hex(v.key), v.offset + 16);
        const std::vector<uint8_t> got(stream.begin() + v.offset, stream.end());
        // Both sides go through hex strings, so a mismatch prints readable digits and the spaces
        // in the table do not matter.
        EXPECT_EQ(to_hex(got), to_hex(from_hex(v.bytes)))
            << "key " << v.key << " offset " << v.offset;
    }
}

// The one-byte form and crypt in uneven pieces walk the same keystream.
TEST(Rc4, ByteFormAndPiecesFollowTheSameKeystream) {
    const std::vector<uint8_t> key = from_hex("0102030405");
    // The reference: the first 600 keystream bytes from a single call, compared below against
    // byte-at-a-time and piecewise generation.
    const std::vector<uint8_t> whole = keystream(key, 600);

    rc4Cipher bytewise;
    bytewise.setKey(reinterpret_cast<const char*>(key.data()), 5);
    rc4Cipher pieces;
    pieces.setKey(reinterpret_cast<const char*>(key.data()), 5);
    std::vector<uint8_t> by_byte, by_piece(600, 0);
    // The one-byte form returns its input XOR the next keystream byte. Feeding zeros collects the
    // stream one byte per call.
    for (size_t i = 0; i < 600; ++i) by_byte.push_back(bytewise.crypt(uint8_t{0}));
    size_t at = 0;
    // 1 + 15 + 240 + 16 + 300 + 28 = 600, which the assertion after the loop confirms. The uneven
    // sizes make pieces start and end at scattered positions.
    for (int piece : {1, 15, 240, 16, 300, 28}) {
        pieces.crypt(by_piece.data() + at, piece, 0);
        at += static_cast<size_t>(piece);
    }
    ASSERT_EQ(at, 600u);
    EXPECT_EQ(by_byte, whole);
    EXPECT_EQ(by_piece, whole);
}

// Short and long calls take different paths inside crypt; both must honour saveState.
TEST(Rc4, SaveStateReusesTheSameKeystream) {
    const std::vector<uint8_t> key = from_hex("0102030405060708");
    for (size_t n : {32u, 700u}) {
        SCOPED_TRACE(n);
        // 2n bytes cover two consecutive n-byte calls: positions 0..n-1, then n..2n-1.
        const std::vector<uint8_t> stream = keystream(key, 2 * n);
        rc4Cipher cipher;
        cipher.setKey(reinterpret_cast<const char*>(key.data()), 8);
        const int len = static_cast<int>(n);

        // An input of 0x5a rather than zero means each output must equal 0x5a XOR keystream, which
        // checks the XOR as well as the stream.
        std::vector<uint8_t> first(n, 0x5a), second(n, 0x5a);
        // With saveState 1 neither call moves the stream. Both start at position 0, so first and
        // second match, and each holds the first n keystream bytes.
        cipher.crypt(first.data(), len, 1);
        cipher.crypt(second.data(), len, 1);
        EXPECT_EQ(first, second);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(first[i], 0x5a ^ stream[i]) << i;

        // Without saveState the keystream moves on: the same input encrypts differently.
        std::vector<uint8_t> third(n, 0x5a), fourth(n, 0x5a);
        // The two saving calls left the state at position 0, so this first normal call reproduces
        // first. fourth then continues from position n.
        cipher.crypt(third.data(), len, 0);
        cipher.crypt(fourth.data(), len, 0);
        EXPECT_EQ(third, first);
        EXPECT_NE(fourth, third);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(fourth[i], 0x5a ^ stream[n + i]) << i;
    }
}

TEST(Rc4, LengthZeroChangesNothing) {
    const std::vector<uint8_t> key = from_hex("0102030405");
    // A zero-length call must neither touch the buffer nor move the stream, in either mode. The
    // next 16 bytes must therefore equal the offset-0 row for this key in the RFC table.
    for (int save_state : {0, 1}) {
        rc4Cipher cipher;
        cipher.setKey(reinterpret_cast<const char*>(key.data()), 5);
        uint8_t sentinel = 0x77;
        cipher.crypt(&sentinel, 0, save_state);
        EXPECT_EQ(sentinel, 0x77);
        std::vector<uint8_t> out(16, 0);
        cipher.crypt(out.data(), 16, 0);
        EXPECT_EQ(to_hex(out), "b2396305f03dc027ccc3524a0a1118a8") << "saveState " << save_state;
    }
}

// A key length taken from the first zero byte would shorten with_zero to one byte; dropping its
// final zero would give three bytes. Both shortened keys must give a different keystream.
TEST(Rc4, KeyIsScheduledOverItsFullLengthIncludingZeroBytes) {
    const std::vector<uint8_t> with_zero = {0x01, 0x00, 0x02, 0x00};
    EXPECT_NE(keystream(with_zero, 32), keystream({0x01}, 32));
    EXPECT_NE(keystream(with_zero, 32), keystream({0x01, 0x00, 0x02}, 32));
    // The schedule cycles the key, so a key repeated whole is the same key.
    const std::vector<uint8_t> twice = {0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
    // Step i of the schedule reads key byte i mod the key length. For every i below 256, byte i
    // mod 8 of the doubled key equals byte i mod 4 of the original, so the two schedules are
    // identical.
    EXPECT_EQ(keystream(with_zero, 32), keystream(twice, 32));
    // An all-zero key still permutes the state: not the unkeyed keystream.
    rc4Cipher unkeyed;
    std::vector<uint8_t> identity_stream(32, 0);
    unkeyed.crypt(identity_stream.data(), 32, 0);
    // The schedule's second index still advances by the state bytes when every key byte is zero,
    // so swaps happen and the stream moves away from the unkeyed one.
    EXPECT_NE(keystream(std::vector<uint8_t>(16, 0), 32), identity_stream);
}

TEST(Rc4, BytesBeyondThe256thAreIgnored) {
    std::vector<uint8_t> long_key(300);
    // Because 31 is odd, i*31+7 takes 256 distinct values over the first 256 positions (7, 38, 69,
    // ...), so no byte in first256 repeats.
    for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::vector<uint8_t> first256(long_key.begin(), long_key.begin() + 256);
    // The schedule reads only key bytes 0..255, so with a 300-byte key bytes 256..299 must have no
    // effect.
    EXPECT_EQ(keystream(long_key, 512), keystream(first256, 512));
    // ...while byte 255 still counts.
    std::vector<uint8_t> changed = first256;
    // Byte 255 is the last one the schedule reads, at its final step.
    changed[255] ^= 1;
    EXPECT_NE(keystream(changed, 512), keystream(first256, 512));
}

TEST(Rc4, RekeyingRestartsAndDecrypts) {
    const std::string key = "station-seed-bytes";
    const std::vector<uint8_t> plain = {'p', 'a', 's', 's', 0, 0xff, 0x80, '1'};
    std::vector<uint8_t> buffer = plain;
    rc4Cipher cipher;
    cipher.setKey(key.data(), static_cast<int>(key.size()));
    // The plaintext includes a zero byte and high bytes, so the round trip also checks that the
    // buffer is never cut short as a string.
    cipher.crypt(buffer.data(), static_cast<int>(buffer.size()), 0);
    EXPECT_NE(buffer, plain);
    // Setting the same key again restarts the keystream at position 0. XOR with the same bytes
    // then undoes the encryption.
    cipher.setKey(key.data(), static_cast<int>(key.size()));
    cipher.crypt(buffer.data(), static_cast<int>(buffer.size()), 0);
    EXPECT_EQ(buffer, plain);
}

// The unkeyed cipher (and an empty key after use) is the identity permutation with
// x = y = 0, whose keystream starts 02 05 07 ... as the generator steps by hand give.
TEST(Rc4, EmptyKeyIsTheIdentityPermutation) {
    rc4Cipher cipher;
    std::vector<uint8_t> fresh(8, 0);
    cipher.crypt(fresh.data(), 8, 0);
    // By hand, with S[k] = k: x=1, y=1, out S[2]=2. x=2, y=3, swap gives S[2]=3 and S[3]=2, out
    // S[5]=5. x=3, y=5, swap gives S[3]=5 and S[5]=2, out S[7]=7.
    EXPECT_EQ(fresh[0], 2);
    EXPECT_EQ(fresh[1], 5);
    EXPECT_EQ(fresh[2], 7);

    // The one-argument form with an empty string must bring the used cipher back to the identity
    // state with x and y at zero. Otherwise again would continue from where fresh stopped.
    cipher.setKey("");
    std::vector<uint8_t> again(8, 0);
    cipher.crypt(again.data(), 8, 0);
    EXPECT_EQ(again, fresh);
}

}  // namespace
