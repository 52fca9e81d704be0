// MD5 (RFC 1321, section 3): straight-line step sequence with no table lookups; whole
// blocks are read straight from the caller's data and only the tail is buffered.
#include "crypto/md5.h"

#include <cstring>

namespace hash {

namespace {

// In this file c is always between 4 and 23, so the shift by 32 - c stays within 9..28 and is
// defined.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Reads little-endian whatever the host's byte order; for example, bytes 01 02 03 04 give
// 0x04030201.
inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// F1 yields y where x has a 1 bit and z where it has a 0. Written with XOR, it needs no NOT: for x
// = 1, z ^ (y ^ z) = y.
#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))
// The macro expands to two statements, so it is used only as a whole statement, never as an
// unbraced if body.
#define MD5_STEP(f, w, x, y, z, data, s) \
    w += f(x, y, z) + (data);            \
    w = rotl(w, s) + x
// Round 2, G(x, y, z) = (x & z) | (y & ~z). The two terms never share a bit, so their
// sum equals their OR; adding them one by one lets the y, z term start before x is
// ready, which shortens the dependency chain of every step of the round.
#define MD5_STEP_G(w, x, y, z, data, s) \
    w += (data) + (y & ~z);             \
    w += (x & z);                       \
    w = rotl(w, s) + x

// The 64 bytes are decoded into 16 little-endian words first, so MD5Transform works the same on
// any host byte order and needs no alignment of block.
void transform_block(uint32_t* buf, const uint8_t* block) {
    uint32_t in[16];
    for (int i = 0; i < 16; ++i) in[i] = load_le32(block + 4 * i);
    MD5Transform(buf, in);
}

}  // namespace

// Works on the copies a..d and adds them back into buf at the end. Round 1 reads the words in
// order 0..15, round 2 from 1 in steps of 5, round 3 from 5 in steps of 3, and round 4 from 0 in
// steps of 7, all modulo 16. Each line rotates the roles of the four words.
void MD5Transform(uint32_t* buf, const uint32_t* in) {
    uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

    MD5_STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[2] + 0x242070db, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62a, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7be, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438e, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821, 22);

    MD5_STEP_G(a, b, c, d, in[1] + 0xf61e2562, 5);
    MD5_STEP_G(d, a, b, c, in[6] + 0xc040b340, 9);
    MD5_STEP_G(c, d, a, b, in[11] + 0x265e5a51, 14);
    MD5_STEP_G(b, c, d, a, in[0] + 0xe9b6c7aa, 20);
    MD5_STEP_G(a, b, c, d, in[5] + 0xd62f105d, 5);
    MD5_STEP_G(d, a, b, c, in[10] + 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, in[15] + 0xd8a1e681, 14);
    MD5_STEP_G(b, c, d, a, in[4] + 0xe7d3fbc8, 20);
    MD5_STEP_G(a, b, c, d, in[9] + 0x21e1cde6, 5);
    MD5_STEP_G(d, a, b, c, in[14] + 0xc33707d6, 9);
    MD5_STEP_G(c, d, a, b, in[3] + 0xf4d50d87, 14);
    MD5_STEP_G(b, c, d, a, in[8] + 0x455a14ed, 20);
    MD5_STEP_G(a, b, c, d, in[13] + 0xa9e3e905, 5);
    MD5_STEP_G(d, a, b, c, in[2] + 0xfcefa3f8, 9);
    MD5_STEP_G(c, d, a, b, in[7] + 0x676f02d9, 14);
    MD5_STEP_G(b, c, d, a, in[12] + 0x8d2a4c8a, 20);

    MD5_STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380c, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665, 23);

    MD5_STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47d, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391, 21);

    // This adds the block's result to the chaining state, wrapping modulo 2^32.
    buf[0] += a;
    buf[1] += b;
    buf[2] += c;
    buf[3] += d;
}

// The length is checked first, so memcmp never reads past a buffer shorter than 16 bytes.
bool md5::result::is_same(const uint8_t* data, size_t len) const {
    return len == 16 && std::memcmp(data, value, 16) == 0;
}

// The counters and the tail buffer start at zero, and the four chaining words get the RFC 1321
// initial values.
md5::md5() : _buffer{}, _bits{}, _in{} {
    _buffer[0] = 0x67452301;
    _buffer[1] = 0xefcdab89;
    _buffer[2] = 0x98badcfe;
    _buffer[3] = 0x10325476;
}

void md5::update(const uint8_t* data, size_t len) {
    if (len == 0) return;
    // used is the number of bytes already buffered, which is the byte count modulo 64. For
    // example, after 70 bytes _bits[0] is 560, and 560 >> 3 = 70, which masks to 6.
    const size_t used = (_bits[0] >> 3) & 0x3f;

    // 64-bit bit count, low word first.
    const uint64_t bits =
        ((static_cast<uint64_t>(_bits[1]) << 32) | _bits[0]) + (static_cast<uint64_t>(len) << 3);
    // The count is stored as two 32-bit halves, and joining them first lets the addition carry
    // from the low word into the high word.
    _bits[0] = static_cast<uint32_t>(bits);
    _bits[1] = static_cast<uint32_t>(bits >> 32);

    // A partly filled buffer is topped up first. For example, with 6 bytes buffered and 100 new,
    // 58 complete the block and the last 42 are buffered.
    if (used != 0) {
        const size_t room = 64 - used;
        if (len < room) {
            std::memcpy(_in + used, data, len);
            return;
        }
        std::memcpy(_in + used, data, room);
        transform_block(_buffer, _in);
        data += room;
        len -= room;
    }
    // Whole blocks are hashed straight from the caller's data without copying.
    while (len >= 64) {
        transform_block(_buffer, data);
        data += 64;
        len -= 64;
    }
    // Fewer than 64 bytes remain, and they go to the start of the buffer because it is empty at
    // this point.
    std::memcpy(_in, data, len);
}

md5::result md5::finish() {
    size_t used = (_bits[0] >> 3) & 0x3f;
    // There is always room for the 0x80 marker, since at most 63 bytes are buffered.
    _in[used++] = 0x80;
    // Beyond 56 used bytes the 8-byte length no longer fits. The block is zero-filled and hashed,
    // and the padding goes on in a fresh block. For example, 56 buffered bytes need two final
    // blocks, while 55 need one.
    if (used > 56) {
        std::memset(_in + used, 0, 64 - used);
        transform_block(_buffer, _in);
        used = 0;
    }
    std::memset(_in + used, 0, 56 - used);
    // Bytes 56..63 hold the bit count, low word first, each word little-endian.
    store_le32(_in + 56, _bits[0]);
    store_le32(_in + 60, _bits[1]);
    transform_block(_buffer, _in);

    result r;
    // The digest is the four chaining words written out little-endian, 16 bytes in all.
    for (int i = 0; i < 4; ++i) store_le32(r.value + 4 * i, _buffer[i]);
    return r;
}

}  // namespace hash
