// RC4 key schedule and generator. Indices stay in 0..255; the bulk paths keep them in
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

// From this length on, crypt runs the generator on a 32-bit copy of the permutation.
// The same loop over the byte entries measured about a tenth slower on long runs on an
// AMD EPYC (adjacent entries share a machine word with the ones just stored); widening
// and narrowing 256 entries pays for itself after a few hundred bytes.
constexpr int kWideFrom = 256;

// One generator step on the 32-bit copy. y is never masked: only its low byte is used as
// an index, which keeps the masking off the loop-carried chain of additions.
inline uint32_t wide_step(uint32_t* s, unsigned& x, unsigned& y) {
    x = (x + 1) & 0xff;
    const uint32_t sx = s[x];
    y += sx;
    const uint32_t sy = s[y & 0xff];
    s[x] = sy;
    s[y & 0xff] = sx;
    return s[(sx + sy) & 0xff];
}

// The same generator as xor_keystream over the 32-bit copy `s`. The main loop runs
// eight steps per word of output with x + 1 a multiple of 8, so the eight x positions
// are fixed offsets from one base; each step reads the next x entry before it writes
// the current one, which is the standard order since the two never coincide.
void xor_keystream_wide(uint32_t* s, uint8_t& x_io, uint8_t& y_io, uint8_t* data, int len) {
    unsigned x = x_io, y = y_io;
    int i = 0;
    while (i < len && ((x + 1) & 7) != 0) data[i++] ^= static_cast<uint8_t>(wide_step(s, x, y));
    if (i + 8 <= len) {
        unsigned base = (x + 1) & 0xff;
        uint32_t sx = s[base];
        for (; i + 8 <= len; i += 8) {
            uint32_t* at = s + base;
            uint64_t stream = 0;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                y += sx;
                const uint32_t sy = s[y & 0xff];
                s[y & 0xff] = sx;
                const uint32_t next = k < 7 ? at[k + 1] : s[(base + 8) & 0xff];
                at[k] = sy;
                // Each byte enters at the bottom and is rotated on: after eight steps
                // the first keystream byte sits lowest, as little-endian order wants.
                const uint64_t merged = stream | s[(sx + sy) & 0xff];
                stream = (merged >> 8) | (merged << 56);
                sx = next;
            }
            if (!kLittleEndian) stream = __builtin_bswap64(stream);
            uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            word ^= stream;
            std::memcpy(data + i, &word, sizeof word);
            base = (base + 8) & 0xff;
        }
        x = (base - 1) & 0xff;
    }
    for (; i < len; ++i) data[i] ^= static_cast<uint8_t>(wide_step(s, x, y));
    x_io = static_cast<uint8_t>(x);
    y_io = static_cast<uint8_t>(y);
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
    // j is never masked, only its low byte indexes (as in the generator above).
    unsigned j = 0;
    int p = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = state[i];
        j += s + static_cast<uint8_t>(key[p]);
        state[i] = state[j & 0xff];
        state[j & 0xff] = s;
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
    if (len >= kWideFrom) {
        // The working copy lives on the stack; with saveState set it is simply dropped,
        // which leaves the object exactly as it was.
        alignas(64) uint32_t wide[256];
        for (int k = 0; k < 256; ++k) wide[k] = state[k];
        xor_keystream_wide(wide, i, j, toEncrypt, len);
        if (saveState != 0) return;
        for (int k = 0; k < 256; ++k) state[k] = static_cast<uint8_t>(wide[k]);
        x = i;
        y = j;
        return;
    }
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
