// RC4 (ARCFOUR) exactly as standard: key schedule and output generator, no keystream
// bytes dropped, so the keystream matches RFC 6229. Owns no memory.
#pragma once

#include <cstdint>

class rc4Cipher {
  public:
    // Keys the cipher with the empty key: identity permutation, x = y = 0.
    rc4Cipher();

    // Keys with a zero-terminated text.
    void setKey(const char* key);
    // Keys with keyLength raw bytes (zero bytes included); re-keying restarts the
    // keystream. Bytes beyond the 256th are never read.
    void setKey(const char* key, int keyLength);

    // XORs len bytes in place with the keystream. With saveState non-zero the cipher
    // state is restored afterwards, so the next call reuses the same keystream.
    void crypt(uint8_t* toEncrypt, int len, int saveState);
    // Returns the byte XOR the next keystream byte.
    uint8_t crypt(uint8_t toEncrypt);

  private:
    uint8_t nextState();

    uint8_t state[256];
    int x;
    int y;
};
