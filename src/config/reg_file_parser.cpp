// Import file validation: each protected value must carry MD5(value || secret), so
// only a holder of the shared secret can configure the agent.
#include "config/reg_file_parser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "config/properties_parser.h"
#include "crypto/secrets.h"
#include "crypto/md5.h"
#include "platform/atomic_file.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {

// Leading base-10 integer as strtol reads it, narrowed to 32 bits by clamping.
int32_t leading_integer(const std::string& value) {
    const long v = std::strtol(value.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::min<long>(std::max<long>(v, INT32_MIN), INT32_MAX));
}

}  // namespace

std::string hex_to_bytes(const std::string& hex_string) {
    std::string result;
    result.reserve(hex_string.size() / 2);
    for (std::string::size_type pos = 0; pos < hex_string.size(); pos += 2) {
        std::string::const_iterator begin = hex_string.begin() + pos;
        const std::string::const_iterator end =
            hex_string.begin() + std::min(pos + 2, hex_string.size());
        result.push_back(parse_hex_number<char>(begin, end));
    }
    return result;
}

bool check_digest(const std::string& value, const std::string& digest) {
    hash::md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    md5.update(kSeedBaseSecret.data(), kSeedBaseSecret.size());
    const hash::md5::result r = md5.finish();
    return r.is_same(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
}

reg_file_parser_functor::reg_file_parser_functor() = default;

reg_file_parser_functor::~reg_file_parser_functor() { utils::secure_wipe(cfg.seed_base); }

void reg_file_parser_functor::operator()(const std::string& key, const std::string& value) {
    static utils::logger* const log = utils::get_logger();
    if (key == "seedBase") {
        utils::secure_wipe(cfg.seed_base);
        cfg.seed_base = value;
    } else if (key == "seedBaseDigest") {
        seed_base_digest = hex_to_bytes(value);
    } else if (key == "pattern") {
        cfg.pattern = value;
    } else if (key == "patternDigest") {
        pattern_digest = hex_to_bytes(value);
    } else if (key == "patternChars1") {
        cfg.pattern_chars_1 = value;
    } else if (key == "patternChars2") {
        cfg.pattern_chars_2 = value;
    } else if (key == "patternChars3") {
        cfg.pattern_chars_3 = value;
    } else if (key == "patternCharsDigest") {
        pattern_chars_digest = hex_to_bytes(value);
    } else if (key == "adminUser") {
        user = value;
    } else if (key == "adminGroup") {
        group = value;
    } else if (key == "registrationUrl") {
        cfg.registration_url = value;
    } else if (key == "passwordTarget") {
        cfg.is_group = value == "GROUP";
    } else if (key == "checkIntervalSeconds") {
        cfg.update_interval = leading_integer(value);
    } else if (key == "updateAlways") {
        cfg.update_always = value == "1" || value == "true";
    } else {
        log->debug(str::make_string("Ignoring unknown key (", key, ")."));
    }
}

bool reg_file_parser_functor::validate_and_transfer() {
    static utils::logger* const log = utils::get_logger();
    if (!check_digest(cfg.seed_base, seed_base_digest)) {
        log->error("seedBase digest check failed");
        return false;
    }
    if (!check_digest(cfg.pattern, pattern_digest)) {
        log->error("patternDigest digest check failed");
        return false;
    }
    if (!check_digest(cfg.pattern_chars_1 + cfg.pattern_chars_2 + cfg.pattern_chars_3,
                      pattern_chars_digest)) {
        log->error("patternCharsDigest digest check failed");
        return false;
    }
    if (cfg.pattern.size() < 3) {
        log->debug(str::make_string("Pattern too short setting the default: ", kDefaultPattern));
        cfg.pattern = kDefaultPattern;
    }
    const std::string& name = cfg.is_group ? group : user;
    if (name.empty()) {
        log->error("Unable to set password target!");
        return false;
    }
    cfg.password_target = name;
    return true;
}

bool load_reg_configuration(reg_configuration& configuration, const std::string& path) {
    static utils::logger* const log = utils::get_logger();
    std::string content;
    if (platform::read_file_contents(path, content) != 0) {
        utils::secure_wipe(content);
        return false;
    }
    log->info(str::make_string("Found new configuration file '", path, "'..."));

    reg_file_parser_functor functor;
    parse_properties(content.cbegin(), content.cend(), functor);
    utils::secure_wipe(content);  // holds the seed base
    if (!functor.validate_and_transfer()) {
        log->error("Failed to validate new configuration file!");
        return false;
    }
    configuration = functor.cfg;
    return true;
}

}  // namespace pwd
