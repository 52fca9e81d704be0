// Percent-encoding (RFC 3986) of the registration request's parameters, and its
// inverse for checking a request.
#pragma once

#include <string>

namespace str {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX with
// upper-case digits (a space is %20, never "+").
std::string url_encode(const std::string& value);

// The inverse: every %XX (either case) becomes its byte, everything else, '+' included,
// stays. Throws std::invalid_argument for a '%' without two hexadecimal digits.
std::string url_decode(const std::string& value);

}  // namespace str
