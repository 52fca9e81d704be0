// The agent's configuration in its three forms: as imported from the import file
// (reg_configuration), as in effect (configuration), and on disk in the
// digest-protected container format shared by the configuration and seed files.
// Everything here runs on the password agent's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/keys.h"
#include "password/pattern.h"
#include "platform/atomic_file.h"
#include "utils/text.h"
#include "utils/wipe.h"

namespace pwd {

// The longest wait between two passes that a loaded configuration keeps: one day.
constexpr int32_t kMaxUpdateInterval = 24 * 60 * 60;

// The agent's effective configuration; only load_configuration sets is_configured.
struct configuration {
    std::string host_name;        // from platform::get_host_name, never stored in the file
    std::string pattern;          // at least 3 bytes after a load
    std::string pattern_chars_1;  // UTF-8 user character sets of the pattern generator
    std::string pattern_chars_2;
    std::string pattern_chars_3;
    std::string password_target;  // account name, or group name when is_group
    std::string registration_url;
    int32_t update_interval = 60;  // seconds; at least 1 after a load
    bool is_group = false;
    bool is_configured = false;
    bool update_always = true;
};

// The configuration as imported; seed_base is a secret, never logged, and wiped with
// the object.
struct reg_configuration {
    reg_configuration() = default;
    reg_configuration(const reg_configuration&) = default;
    reg_configuration& operator=(const reg_configuration&) = default;
    ~reg_configuration() { utils::secure_wipe(seed_base); }

    std::string seed_base;
    std::string pattern;
    std::string pattern_chars_1;
    std::string pattern_chars_2;
    std::string pattern_chars_3;
    std::string password_target;
    std::string registration_url;
    int32_t update_interval = 60;  // not range-checked on import
    bool update_always = false;
    bool is_group = false;
};

// Sets the value of a key that the import file and the configuration file share
// (pattern, the three character sets, registration address); false for any other key.
template <typename ConfigT>
bool set_shared_value(ConfigT& cfg, const std::string& key, const std::string& value);

// The effective configuration an import makes (not yet configured, no host name):
// the one place where imported values become the agent's own.
configuration imported_configuration(const reg_configuration& imported);

// Ordered (key, value) pairs in file order; a key may repeat.
typedef std::vector<std::pair<std::string, std::string> > key_value_pairs;

// Base64 of MD5(key1 value1 key2 value2 ... kSeedBaseSecret): 24 characters.
std::string calculate_digest(const key_value_pairs& pairs);

// Writes "key=value\n" per pair (no escaping), then the digest line. The file is
// replaced atomically by one of mode 0600; on failure throws a std::system_error
// naming the operation and the path, and any previous file is left untouched.
void save_configuration_file(const key_value_pairs& pairs, const std::string& file_path);

// The verified pairs (split at the first '=', trimmed). Throws std::runtime_error
// with the system's text alone (strerror, as the agent's log line expects) when the
// file cannot be read, and "invalid configuration file
// digest: " + file_path when the digest line does not match.
// `access` states who may own the file (the seed file must be private).
key_value_pairs load_configuration_file(const std::string& file_path,
                                        platform::file_access access = platform::file_access::any);

// Whether a value comes back unchanged from the container format: no line feed, and
// no whitespace at either end (the reader trims values).
bool reads_back_unchanged(const std::string& value);

// The nine (key, value) pairs of the agent configuration file, in file order.
key_value_pairs configuration_pairs(const configuration& cfg);

// The nine keys of the agent configuration file.
void save_configuration(const configuration& cfg, const std::string& file_name);

// Reads the agent configuration file; host_name is set first (and may throw), and
// is_configured is true in the result. Throws what load_configuration_file throws.
configuration load_configuration(const std::string& file_name);

// Writes the seed file (one pair "seed" = Base64 of the raw bytes), mode 0600 from
// the first byte on. Throws like save_configuration_file.
void save_seed(const std::string& seed, const std::string& seed_path);

// The seed bytes of a seed file's verified pairs; throws std::runtime_error
// ("unexpected format of a seed file " + seed_path) unless they are exactly one
// "seed" pair.
std::string seed_from_pairs(const key_value_pairs& pairs, const std::string& seed_path);

// True with result = the seed bytes when a valid seed file was read; otherwise
// false, result unchanged, and the reason logged (debug for an unreadable or
// tampered file, error for an unexpected layout). Never logs the seed.
bool load_seed(std::string& result, const std::string& seed_path);

template <typename ConfigT>
bool set_shared_value(ConfigT& cfg, const std::string& key, const std::string& value) {
    std::string* field = key == keys::kPattern           ? &cfg.pattern
                         : key == keys::kPatternChars1   ? &cfg.pattern_chars_1
                         : key == keys::kPatternChars2   ? &cfg.pattern_chars_2
                         : key == keys::kPatternChars3   ? &cfg.pattern_chars_3
                         : key == keys::kRegistrationUrl ? &cfg.registration_url
                                                         : nullptr;
    if (field == nullptr) return false;
    *field = value;
    return true;
}

}  // namespace pwd
