// The digest-protected container files (agent configuration and seed file) and the
// mapping of the agent configuration onto them.
#include "config/configuration.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "crypto/secrets.h"
#include "crypto/base64.h"
#include "crypto/md5.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

const char* const kDefaultPattern = "vccvdddcvccvdc";

namespace {

// Both files are owner-only: the seed file holds the station seed, and the
// configuration file's pattern and character sets narrow the password space.
const mode_t kPrivateFileMode = S_IRUSR | S_IWUSR;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// strtol's leading integer, then at least 1, clamped into 32 bits.
int32_t interval_from_text(const std::string& value) {
    const long v = std::strtol(value.c_str(), nullptr, 10);
    if (v <= 0) return 1;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

std::string& ltrim(std::string& s) {
    std::string::size_type i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    s.erase(0, i);
    return s;
}

std::string& rtrim(std::string& s) {
    std::string::size_type n = s.size();
    while (n > 0 && is_space(s[n - 1])) --n;
    s.erase(n);
    return s;
}

std::string& trim(std::string& s) { return ltrim(rtrim(s)); }

std::string calculate_digest(const key_value_pairs& pairs) {
    hash::md5 md5;
    for (const auto& kv : pairs) {
        md5.update(reinterpret_cast<const uint8_t*>(kv.first.data()), kv.first.size());
        md5.update(reinterpret_cast<const uint8_t*>(kv.second.data()), kv.second.size());
    }
    md5.update(kSeedBaseSecret.data(), kSeedBaseSecret.size());
    const hash::md5::result r = md5.finish();
    return base64_encode(r.value, static_cast<unsigned int>(r.size()));
}

void save_configuration_file(const key_value_pairs& pairs, const std::string& file_path) {
    std::string content;
    for (const auto& kv : pairs) {
        content += kv.first;
        content += '=';
        content += kv.second;
        content += '\n';
    }
    content += calculate_digest(pairs);
    content += '\n';
    try {
        platform::write_file_atomically(file_path, content, kPrivateFileMode);
    } catch (...) {
        utils::secure_wipe(content);
        throw;
    }
    utils::secure_wipe(content);  // may hold the seed's Base64 text
}

key_value_pairs load_configuration_file(const std::string& file_path) {
    std::string content;
    const int err = platform::read_file_contents(file_path, content);
    if (err != 0) {
        utils::secure_wipe(content);
        throw std::runtime_error(std::strerror(err));
    }
    // Split at line feeds: a final line feed yields one last empty line.
    std::vector<std::string> lines;
    std::istringstream file(content);
    utils::secure_wipe(content);
    while (file.good()) {
        lines.emplace_back();
        std::getline(file, lines.back());
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) {
        throw std::runtime_error(
            str::make_string("invalid configuration file digest: ", file_path));
    }

    key_value_pairs pairs;
    for (std::vector<std::string>::size_type i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string::size_type eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        pairs.emplace_back(trim(key), trim(value));
    }
    std::string digest_line = lines.back();
    for (auto& line : lines) utils::secure_wipe(line);
    if (trim(digest_line) != calculate_digest(pairs)) {
        throw std::runtime_error(
            str::make_string("invalid configuration file digest: ", file_path));
    }
    return pairs;
}

void save_configuration(const configuration& cfg, const std::string& file_name) {
    key_value_pairs pairs;
    pairs.emplace_back("pattern", cfg.pattern);
    pairs.emplace_back("patternChars1", cfg.pattern_chars_1);
    pairs.emplace_back("patternChars2", cfg.pattern_chars_2);
    pairs.emplace_back("patternChars3", cfg.pattern_chars_3);
    pairs.emplace_back("passwordTarget", cfg.password_target);
    pairs.emplace_back("passwordMode", cfg.is_group ? "GROUP" : "USER");
    pairs.emplace_back("checkIntervalSeconds", std::to_string(cfg.update_interval));
    pairs.emplace_back("updateAlways", cfg.update_always ? "true" : "false");
    pairs.emplace_back("registrationUrl", cfg.registration_url);
    save_configuration_file(pairs, file_name);
}

configuration load_configuration(const std::string& file_name) {
    static utils::logger* const log = utils::get_logger();
    configuration cfg;
    cfg.host_name = platform::get_host_name();
    log->debug(str::make_string("reading config file ", file_name));

    for (const auto& kv : load_configuration_file(file_name)) {
        const std::string& key = kv.first;
        const std::string& value = kv.second;
        if (key == "pattern") {
            cfg.pattern = value;
        } else if (key == "patternChars1") {
            cfg.pattern_chars_1 = value;
        } else if (key == "patternChars2") {
            cfg.pattern_chars_2 = value;
        } else if (key == "patternChars3") {
            cfg.pattern_chars_3 = value;
        } else if (key == "passwordTarget") {
            cfg.password_target = value;
        } else if (key == "passwordMode") {
            cfg.is_group = value == "GROUP";
        } else if (key == "checkIntervalSeconds") {
            cfg.update_interval = interval_from_text(value);
        } else if (key == "updateAlways") {
            cfg.update_always = value == "true";
        } else if (key == "registrationUrl") {
            cfg.registration_url = value;
        }
    }
    if (cfg.pattern.size() < 3) cfg.pattern = kDefaultPattern;

    log->debug(str::make_string("update_interval = ", cfg.update_interval));
    log->debug(str::make_string("pattern = ", cfg.pattern));
    log->debug(str::make_string("patternChars1 = ", cfg.pattern_chars_1));
    log->debug(str::make_string("patternChars2 = ", cfg.pattern_chars_2));
    log->debug(str::make_string("patternChars3 = ", cfg.pattern_chars_3));
    log->debug(str::make_string("host name = ", cfg.host_name));
    log->debug(str::make_string("password target = ", cfg.password_target,
                                " mode=", cfg.is_group ? "group" : "user"));
    cfg.is_configured = true;
    return cfg;
}

void save_seed(const std::string& seed, const std::string& seed_path) {
    key_value_pairs pairs;
    pairs.emplace_back("seed", base64_encode(reinterpret_cast<const unsigned char*>(seed.data()),
                                             static_cast<unsigned int>(seed.size())));
    try {
        save_configuration_file(pairs, seed_path);
    } catch (...) {
        utils::secure_wipe(pairs[0].second);
        throw;
    }
    utils::secure_wipe(pairs[0].second);
}

bool load_seed(std::string& result, const std::string& seed_path) {
    static utils::logger* const log = utils::get_logger();
    key_value_pairs pairs;
    try {
        pairs = load_configuration_file(seed_path);
    } catch (const std::exception& e) {
        log->debug(str::make_string("Seed was not loaded: ", seed_path, " ", e.what()));
        return false;
    }
    bool ok = pairs.size() == 1 && pairs[0].first == "seed";
    if (ok) {
        result = base64_decode(pairs[0].second);
    } else {
        log->error(str::make_string("unexpected format of a seed file ", seed_path));
    }
    for (auto& kv : pairs) utils::secure_wipe(kv.second);
    return ok;
}

}  // namespace pwd
