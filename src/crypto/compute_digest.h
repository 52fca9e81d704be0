// The two keyed constructions over MD5 that the management server also computes:
// plain prefix/suffix keying, deliberately not HMAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/md5.h"

namespace pwd {

// MD5(key || upper(text)), upper-casing only a-z. Always 16 bytes.
std::vector<uint8_t> compute_digest(const std::string& text, const uint8_t* seed, size_t len);
std::vector<uint8_t> compute_digest(const std::string& text, const std::string& seed);

// The station seed: MD5(seed_base || upper(host_name) || kSeedBaseSecret), returned
// as a 16-byte string of raw bytes (zero bytes included).
std::string compute_seed(const std::string& seed_base, const std::string& host_name);

// MD5(text || kSeedBaseSecret): the keyed digest that protects the values of the
// import file and the contents of the configuration and seed files.
hash::md5::result secret_digest(const std::string& text);

// ASCII upper-casing of the "C" locale: a-z to A-Z, every other byte unchanged.
std::string to_upper_ascii(const std::string& text);

}  // namespace pwd
