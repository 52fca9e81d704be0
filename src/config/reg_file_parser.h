// The receiver that turns the import file's pairs into a reg_configuration and
// checks its keyed digests and target, plus the hexadecimal decoding of the digests.
#pragma once

#include <string>
#include <type_traits>

#include "config/configuration.h"

namespace pwd {

// The value of the hexadecimal digits in [begin, end); other characters are
// skipped without a shift. Leaves begin at end. Arithmetic wraps modulo the width
// of NumberT (done unsigned, so no overflow is undefined).
template <typename NumberT, typename IteratorT>
NumberT parse_hex_number(IteratorT& begin, IteratorT end) {
    typedef typename std::make_unsigned<NumberT>::type unsigned_t;
    unsigned_t result = 0;
    for (; begin != end; ++begin) {
        const char c = *begin;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            continue;
        }
        result = static_cast<unsigned_t>(result * 16u + digit);
    }
    return static_cast<NumberT>(result);
}

// One byte per two characters (a last odd character makes one more byte); a chunk
// without digits gives 0x00. Accepts every text.
std::string hex_to_bytes(const std::string& hex_string);

// Receiver for parse_properties over an import file; lives for one import.
class reg_file_parser_functor {
  public:
    reg_file_parser_functor();
    ~reg_file_parser_functor();

    // Stores one pair; an unknown key is logged at debug level and ignored.
    void operator()(const std::string& key, const std::string& value);

    // Checks the three digests and the target, logs the first failure, and completes
    // cfg (default pattern, password_target) on success.
    bool validate_and_transfer();

    reg_configuration cfg;
    std::string seed_base_digest;      // raw bytes
    std::string pattern_digest;        // raw bytes
    std::string pattern_chars_digest;  // raw bytes
    std::string user;
    std::string group;
};

}  // namespace pwd
