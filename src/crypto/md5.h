// MD5 exactly as RFC 1321 defines it: a streaming object that allocates nothing.
// Every digest, seed and keyed construction of the system rests on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hash {

// The RFC 1321 compression function: adds the 64 steps over one 64-byte block `in`
// (sixteen little-endian words) into the chaining words `buf`.
void MD5Transform(uint32_t* buf, const uint32_t* in);

class md5 {
  public:
    struct result {
        uint8_t value[16];

        // True exactly when len is 16 and the bytes equal the digest.
        bool is_same(const uint8_t* data, size_t len) const;
        size_t size() const { return 16; }
        const uint8_t* begin() const { return value; }
        const uint8_t* end() const { return value + 16; }
    };

    md5();

    // Hashes len more bytes; pieces give the same digest as the whole message.
    void update(const uint8_t* data, size_t len);

    // Pads, finishes and returns the digest. Use a fresh object for the next digest.
    result finish();

  private:
    uint32_t _buffer[4];
    uint32_t _bits[4];
    uint8_t _in[64];
};

}  // namespace hash
