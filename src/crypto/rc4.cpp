// RC4 key schedule and generator. Indices stay in 0..255 as uint8_t arithmetic.
#include "crypto/rc4.h"

#include <cstring>

namespace {

void identity(uint8_t* state) {
    for (int i = 0; i < 256; ++i) state[i] = static_cast<uint8_t>(i);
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

inline uint8_t rc4Cipher::nextState() {
    x = (x + 1) & 0xff;
    const uint8_t sx = state[x];
    y = (y + sx) & 0xff;
    const uint8_t sy = state[y];
    state[x] = sy;
    state[y] = sx;
    return state[static_cast<uint8_t>(sx + sy)];
}

void rc4Cipher::crypt(uint8_t* toEncrypt, int len, int saveState) {
    if (len <= 0) return;
    if (saveState != 0) {
        uint8_t saved[256];
        std::memcpy(saved, state, sizeof saved);
        const int saved_x = x, saved_y = y;
        for (int i = 0; i < len; ++i) toEncrypt[i] ^= nextState();
        std::memcpy(state, saved, sizeof saved);
        x = saved_x;
        y = saved_y;
        return;
    }
    for (int i = 0; i < len; ++i) toEncrypt[i] ^= nextState();
}

uint8_t rc4Cipher::crypt(uint8_t toEncrypt) { return toEncrypt ^ nextState(); }
