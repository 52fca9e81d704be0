// The receiver that turns the import file's pairs into a reg_configuration and
// checks its keyed digests and target, the hexadecimal decoding of the digests, and
// the reading of a whole import file.
#pragma once

#include <string>
#include <type_traits>

#include "config/configuration.h"
#include "crypto/hex_encode.h"

namespace pwd {

// The value of the hexadecimal digits in [begin, end); other characters are
// skipped without a shift. Leaves begin at end. Arithmetic wraps modulo the width
// of NumberT (done unsigned, so no overflow is undefined).
template <typename NumberT, typename IteratorT>
NumberT parse_hex_number(IteratorT& begin, IteratorT end) {
    typedef typename std::make_unsigned<NumberT>::type unsigned_t;
    unsigned_t result = 0;
    for (; begin != end; ++begin) {
        const int digit = hex_digit_value(*begin);
        if (digit < 0) continue;
        result = static_cast<unsigned_t>(result * 16u + static_cast<unsigned>(digit));
    }
    return static_cast<NumberT>(result);
}

// One byte per two characters (a last odd character makes one more byte); a chunk
// without digits gives 0x00. Accepts every text.
std::string hex_to_bytes(const std::string& hex_string);

// Reads and validates an import file. True: configuration holds the imported values.
// False: the file cannot be opened (nothing logged) or failed validation (logged);
// configuration is then unchanged. Never throws but for memory exhaustion.
// Why a user or group name cannot be one ("the name is too long", "the name holds a
// control character"), or nullptr. The name service aborts on names far beyond the
// system's limit, and a control character has no place in a name.
const char* account_name_problem(const std::string& name);

// The file must be a regular file of the effective user that group and others cannot
// write, of at most kMaxImportFileSize bytes; otherwise it is refused with one logged
// line. `identity`, when given, receives the version of the file that was read.
bool load_reg_configuration(reg_configuration& configuration, const std::string& path,
                            platform::file_identity* identity = nullptr);

// An import file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxImportFileSize = 64 * 1024;

// Whether digest holds exactly the 16 bytes of MD5(value || kSeedBaseSecret).
bool check_digest(const std::string& value, const std::string& digest);

// Receiver for parse_properties over an import file; lives for one import.
class reg_file_parser_functor {
  public:
    // Stores one pair; an unknown key is logged at debug level and ignored.
    void operator()(const std::string& key, const std::string& value);

    // Checks the three digests, the target name (not empty, not longer than the
    // system allows, no control character), that no password could hold a NUL, and
    // that every value reads back unchanged from the configuration file; logs the first
    // failure, and completes cfg (default pattern, password_target) on success.
    bool validate_and_transfer();

    reg_configuration cfg;
    std::string seed_base_digest;      // raw bytes
    std::string pattern_digest;        // raw bytes
    std::string pattern_chars_digest;  // raw bytes
    std::string user;
    std::string group;
};

}  // namespace pwd
