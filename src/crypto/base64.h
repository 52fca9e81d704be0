// Base64 (RFC 4648, standard alphabet, "=" padding) for the digest lines and the
// seed file. Decoding is lenient: it stops silently at the first "=" or foreign byte.
#pragma once

#include <string>

std::string base64_encode(const unsigned char* bytes_to_encode, unsigned int in_len);

// Decodes up to the first character outside the alphabet; an unfinished group of 2
// or 3 characters yields 1 or 2 bytes, a lone last character nothing.
std::string base64_decode(const std::string& encoded_string);
