// The keyed digest the configuration tests expect, computed independently of the
// code under test.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/hex_encode.h"
#include "crypto/md5.h"
#include "test_support.h"

namespace config_test {

// Hexadecimal MD5(value || test seedBaseSecret), as the management side writes it.
inline std::string keyed_hex(const std::string& value) {
    const pwd::shared_secrets secrets = test_support::test_secrets();
    hash::md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    md5.update(secrets.seed_base.data(), secrets.seed_base.size());
    const hash::md5::result r = md5.finish();
    return hex_encode(r.value, r.size());
}

}  // namespace config_test
