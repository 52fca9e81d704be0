// Import file validation: each protected value must carry MD5(value || secret), so
// only a holder of the shared secret can configure the agent.
#include "config/reg_file_parser.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "config/keys.h"
#include "config/properties_parser.h"
#include "crypto/compute_digest.h"
#include "password/pattern.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/text.h"
#include "utils/wipe.h"

namespace pwd {

// The length is checked before the bytes, and a name of exactly
// platform::max_account_name_length() bytes passes. Only bytes below 0x20 and 0x7F are rejected,
// so bytes 0x80 and above pass, and UTF-8 names get through.
const char* account_name_problem(const std::string& name) {
    if (name.size() > platform::max_account_name_length()) return "the name is too long";
    for (const char c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return "the name holds a control character";
    }
    return nullptr;
}

std::string hex_to_bytes(const std::string& hex_string) {
    std::string result;
    result.reserve(hex_string.size() / 2);
    // Each step decodes the two-character chunk starting at pos, so the output always has
    // ceil(n/2) bytes. For example, "0a1" gives 0x0A then 0x01, and "zz" gives 0x00 because
    // characters that are not digits are skipped. A 32-digit digest line becomes the 16 bytes that
    // check_digest needs.
    for (std::string::size_type pos = 0; pos < hex_string.size(); pos += 2) {
        std::string::const_iterator begin = hex_string.begin() + pos;
        const std::string::const_iterator end =
            hex_string.begin() + std::min(pos + 2, hex_string.size());
        // begin is a named variable because parse_hex_number advances it by reference.
        result.push_back(parse_hex_number<char>(begin, end));
    }
    return result;
}

// secret_digest recomputes MD5(value || secret), and is_same compares it with the raw bytes. A
// digest of any other length than 16 fails, and so does the empty string left when a digest key
// never appeared.
bool check_digest(const std::string& value, const std::string& digest) {
    return secret_digest(value).is_same(reinterpret_cast<const uint8_t*>(digest.data()),
                                        digest.size());
}

void reg_file_parser_functor::operator()(const std::string& key, const std::string& value) {
    // Shared keys are tried first. The import-only chain below runs only when set_shared_value
    // reports the key as unhandled. A repeated key overwrites the earlier value, so the last
    // occurrence wins.
    if (set_shared_value(cfg, key, value)) return;
    if (key == keys::kSeedBase) {
        // The earlier seed base is wiped before it is replaced, which matters when seedBase
        // appears twice.
        utils::secure_wipe(cfg.seed_base);
        cfg.seed_base = value;
    } else if (key == keys::kSeedBaseDigest) {
        seed_base_digest = hex_to_bytes(value);
    } else if (key == keys::kPatternDigest) {
        pattern_digest = hex_to_bytes(value);
    } else if (key == keys::kPatternCharsDigest) {
        pattern_chars_digest = hex_to_bytes(value);
    } else if (key == keys::kAdminUser) {
        user = value;
    } else if (key == keys::kAdminGroup) {
        group = value;
    } else if (key == keys::kPasswordTarget) {
        // Any value other than exactly "GROUP" selects the user name; "group" in lower case does
        // too.
        cfg.is_group = value == keys::kModeGroup;
    } else if (key == keys::kCheckIntervalSeconds) {
        cfg.update_interval = utils::leading_int32(value);
    } else if (key == keys::kUpdateAlways) {
        // Only "1" and "true" turn this on; "TRUE" or "yes" leave it off.
        cfg.update_always = value == "1" || value == "true";
    } else {
        utils::log_debug(str::make_string("Ignoring unknown key (", key, ")."));
    }
}

bool reg_file_parser_functor::validate_and_transfer() {
    // The digests are checked against the values as parsed, before apply_default_pattern can
    // replace a short pattern. A missing key leaves both its value and its digest empty, and that
    // fails the 16-byte check.
    if (!check_digest(cfg.seed_base, seed_base_digest)) {
        utils::log_error("seedBase digest check failed");
        return false;
    }
    if (!check_digest(cfg.pattern, pattern_digest)) {
        utils::log_error("patternDigest digest check failed");
        return false;
    }
    // One digest covers the three character sets joined in the order 1, 2, 3, with no separator.
    if (!check_digest(cfg.pattern_chars_1 + cfg.pattern_chars_2 + cfg.pattern_chars_3,
                      pattern_chars_digest)) {
        utils::log_error("patternCharsDigest digest check failed");
        return false;
    }
    if (apply_default_pattern(cfg.pattern)) {
        utils::log_debug(
            str::make_string("Pattern too short setting the default: ", kDefaultPattern));
    }
    // passwordTarget picks adminGroup or adminUser, and the other name is ignored.
    const std::string& name = cfg.is_group ? group : user;
    if (name.empty()) {
        utils::log_error("Unable to set password target!");
        return false;
    }
    if (const char* problem = account_name_problem(name)) {
        utils::log_error(str::make_string("Invalid password target: ", problem));
        return false;
    }
    // This runs on the final pattern, after any default was applied.
    if (puts_nul_into_password(cfg.pattern) || set_puts_nul_into_password(cfg.pattern_chars_1) ||
        set_puts_nul_into_password(cfg.pattern_chars_2) ||
        set_puts_nul_into_password(cfg.pattern_chars_3)) {
        utils::log_error("Invalid pattern: a password would hold a NUL character");
        return false;
    }
    // password_target is set before the pairs below are built from cfg.
    cfg.password_target = name;
    // The configuration file trims its values and ends them at a line feed: a value
    // that would not come back unchanged would break the file the agent relies on.
    for (const auto& kv : configuration_pairs(imported_configuration(cfg))) {
        // One value that fails rejects the whole import. cfg is already partly completed here, but
        // load_reg_configuration copies it out only when this returns true.
        if (!reads_back_unchanged(kv.second)) {
            utils::log_error(str::make_string(
                "Invalid value of ", kv.first,
                ": a blank at either end or a line break does not survive the configuration file"));
            return false;
        }
    }
    return true;
}

bool load_reg_configuration(reg_configuration& configuration, const std::string& path,
                            platform::file_identity* identity) {
    std::string content;
    // The wipe runs on every return path, including the early returns from the catch blocks.
    utils::wipe_on_exit<std::string> wipe_content(content);  // holds the seed base
    // Each catch returns false and leaves configuration untouched; only a refused file is logged.
    try {
        // Whoever can write the import file chooses the account whose password is set.
        content = platform::read_file_contents(path, platform::file_access::owner_writes_only,
                                               kMaxImportFileSize, identity);
    } catch (const std::system_error&) {
        return false;  // no import file is the usual state: nothing to log
    } catch (const platform::not_regular_file&) {
        return false;  // nothing that could be an import file either
    } catch (const platform::file_refused& e) {
        utils::log_error(
            str::make_string("Refusing new configuration file '", path, "': ", e.what()));
        return false;
    }
    utils::log_info(str::make_string("Found new configuration file '", path, "'..."));

    // A fresh functor for each import, so no digest or name from an earlier file carries over.
    reg_file_parser_functor functor;
    parse_properties(content.cbegin(), content.cend(), functor);
    if (!functor.validate_and_transfer()) {
        utils::log_error("Failed to validate new configuration file!");
        return false;
    }
    // configuration is written only here, after validation, so a failed import keeps the caller's
    // previous values.
    configuration = functor.cfg;
    return true;
}

}  // namespace pwd
