// RC4 key schedule and generator. Indices stay in 0..255; the bulk path keeps them in
// locals for speed, the steps are the standard ones.
#include "crypto/rc4.h"

#include <cstring>

namespace {

void identity(uint8_t* state) {
    for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
}

// One generator step on local copies of the indices. As 8-bit values they wrap at 256
// by themselves, which saves a masking step on the critical path.
inline uint8_t next_byte(uint8_t* state, uint8_t& x, uint8_t& y) {
    ++x;
    const uint8_t sx = state[x];
    y = static_cast<uint8_t>(y + sx);
    const uint8_t sy = state[y];
    state[x] = sy;
    state[y] = sx;
    return state[static_cast<uint8_t>(sx + sy)];
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// XORs len keystream bytes into data. The indices live in locals and the output is
// written eight bytes at a time: byte stores through `data` may alias the state, and
// storing after every step would force the compiler to reload x, y and the state.
void xor_keystream(uint8_t* state, uint8_t& x_io, uint8_t& y_io, uint8_t* data, int len) {
    uint8_t x = x_io, y = y_io;
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t stream = 0;
        for (int k = 0; k < 8; ++k) {
            const int shift = kLittleEndian ? 8 * k : 56 - 8 * k;
            stream |= static_cast<uint64_t>(next_byte(state, x, y)) << shift;
        }
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= stream;
        std::memcpy(data + i, &word, sizeof word);
    }
    for (; i < len; ++i) data[i] ^= next_byte(state, x, y);
    x_io = x;
    y_io = y;
}

}  // namespace

rc4Cipher::rc4Cipher() : x(0), y(0) { setKey(""); }

void rc4Cipher::setKey(const char* key) { setKey(key, static_cast<int>(std::strlen(key))); }

void rc4Cipher::setKey(const char* key, int keyLength) {
    identity(state);
    // Reset the generator indices in every case, so an empty key also starts fresh.
    x = 0;
    y = 0;
    if (keyLength <= 0) return;
    uint8_t j = 0;
    int p = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = state[i];
        j = static_cast<uint8_t>(j + s + static_cast<uint8_t>(key[p]));
        state[i] = state[j];
        state[j] = s;
        if (++p == keyLength) p = 0;
    }
}

uint8_t rc4Cipher::nextState() {
    uint8_t i = static_cast<uint8_t>(x), j = static_cast<uint8_t>(y);
    const uint8_t k = next_byte(state, i, j);
    x = i;
    y = j;
    return k;
}

void rc4Cipher::crypt(uint8_t* toEncrypt, int len, int saveState) {
    if (len <= 0) return;
    uint8_t i = static_cast<uint8_t>(x), j = static_cast<uint8_t>(y);
    if (saveState != 0) {
        // Run on a stack copy so the object is left exactly as it was.
        uint8_t copy[256];
        std::memcpy(copy, state, sizeof copy);
        xor_keystream(copy, i, j, toEncrypt, len);
        return;
    }
    xor_keystream(state, i, j, toEncrypt, len);
    x = i;
    y = j;
}

uint8_t rc4Cipher::crypt(uint8_t toEncrypt) { return toEncrypt ^ nextState(); }
