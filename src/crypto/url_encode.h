// Percent-encoding (RFC 3986) of the registration request's parameters.
#pragma once

#include <string>

namespace str {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX with
// upper-case digits (a space is %20, never "+").
std::string url_encode(const std::string& value);

}  // namespace str
