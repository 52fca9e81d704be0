// Upper-case hexadecimal, used for the registration digest.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Appends two upper-case digits per byte (high half first) to tgt.
void toHex(const void* data, size_t size, std::string& tgt);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// A new string of 2 * len upper-case digits.
std::string hex_encode(const void* data, size_t len);

namespace pwd {

// The bytes as upper-case hexadecimal, two digits per byte.
std::string to_hex(const std::vector<unsigned char>& buffer);

}  // namespace pwd
