// The digest-protected container files (agent configuration and seed file) and the
// mapping of the agent configuration onto them.
#include "config/configuration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/keys.h"
#include "crypto/base64.h"
#include "crypto/compute_digest.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {

// Both files are owner-only: the seed file holds the station seed, and the
// configuration file's pattern and character sets narrow the password space.
const mode_t kPrivateFileMode = S_IRUSR | S_IWUSR;

// A stored interval is at least one second.
int32_t interval_from_text(const std::string& value) {
    // Zero or negative values become 1, and anything above a day is cut to kMaxUpdateInterval: "0"
    // gives 1, and 100000 gives 86400.
    const int32_t v = utils::leading_int32(value);
    // Nor more than a day: a longer sleep would skip the daily rotation and every import.
    return v <= 0 ? 1 : std::min(v, kMaxUpdateInterval);
}

}  // namespace

// Copies the import field by field. host_name stays empty and is_configured stays false, and the
// seed base is not carried over, so the caller handles it separately.
configuration imported_configuration(const reg_configuration& imported) {
    configuration cfg;
    cfg.password_target = imported.password_target;
    cfg.is_group = imported.is_group;
    cfg.pattern = imported.pattern;
    cfg.pattern_chars_1 = imported.pattern_chars_1;
    cfg.pattern_chars_2 = imported.pattern_chars_2;
    cfg.pattern_chars_3 = imported.pattern_chars_3;
    cfg.update_always = imported.update_always;
    cfg.update_interval = imported.update_interval;
    cfg.registration_url = imported.registration_url;
    return cfg;
}

// Each key is followed directly by its value, pair after pair in file order, so the pairs
// (a,1),(b,2) hash the text "a1b2" and reordering them changes the digest.
std::string calculate_digest(const key_value_pairs& pairs) {
    std::string text;
    utils::wipe_on_exit<std::string> wipe_text(text);  // may hold the seed's Base64 text
    for (const auto& kv : pairs) {
        text += kv.first;
        text += kv.second;
    }
    // secret_digest is keyed by the installed shared secrets, so digests can be made or checked
    // only after they are installed. The 16-byte MD5 result encodes to 24 Base64 characters.
    const hash::md5::result r = secret_digest(text);
    return base64_encode(r.value, static_cast<unsigned int>(r.size()));
}

// The digest covers exactly the pairs written above it, so a reader that splits the file back into
// these pairs hashes the same text.
void save_configuration_file(const key_value_pairs& pairs, const std::string& file_path) {
    std::string content;
    utils::wipe_on_exit<std::string> wipe_content(content);  // may hold the seed's Base64 text
    for (const auto& kv : pairs) {
        content += kv.first;
        content += '=';
        content += kv.second;
        content += '\n';
    }
    content += calculate_digest(pairs);
    content += '\n';
    // Written atomically with mode 0600, so a reader sees either the old file or the whole new
    // one, never a partial digest line.
    platform::write_file_atomically(file_path, content, kPrivateFileMode);
}

key_value_pairs load_configuration_file(const std::string& file_path,
                                        platform::file_access access) {
    std::string content;
    utils::wipe_on_exit<std::string> wipe_content(content);
    try {
        content = platform::read_file_contents(file_path, access);
    } catch (const std::system_error& e) {
        // The agent's log line names the path itself and expects the system's text alone.
        throw std::runtime_error(std::strerror(e.code().value()));
    }
    // Split at line feeds: a final line feed yields one last empty line.
    std::vector<std::string> lines;
    // Looping while start <= size keeps the piece after the last line feed: "a=1\nD\n" yields
    // "a=1", "D" and "", and the empty last piece is dropped below.
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // An empty file, or one holding only a line feed, has no digest line; it is rejected with the
    // same message as a wrong digest.
    if (lines.empty()) {
        throw std::runtime_error(
            str::make_string("invalid configuration file digest: ", file_path));
    }

    key_value_pairs pairs;
    // Every line but the last is a candidate pair; the last line is always taken as the digest.
    for (std::vector<std::string>::size_type i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string::size_type eq = line.find('=');
        // Lines without '=' are ignored and take no part in the digest check.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // The split is at the first '=', so a value may itself hold '='. Both sides are trimmed,
        // which is why reads_back_unchanged rejects values with whitespace at either end.
        pairs.emplace_back(trim(key), trim(value));
    }
    std::string digest_line = lines.back();
    // The raw lines may hold the seed's Base64 text, so they are wiped; the digest line is copied
    // out first.
    for (auto& line : lines) utils::secure_wipe(line);
    // The digest is recomputed from the trimmed pairs, so whitespace around keys and values does
    // not change the result of the check.
    if (trim(digest_line) != calculate_digest(pairs)) {
        throw std::runtime_error(
            str::make_string("invalid configuration file digest: ", file_path));
    }
    return pairs;
}

bool reads_back_unchanged(const std::string& value) {
    std::string trimmed = value;
    // Trimming a copy and comparing it with the original catches whitespace at either end: " x"
    // fails, while "x y" passes.
    return value.find('\n') == std::string::npos && trim(trimmed) == value;
}

key_value_pairs configuration_pairs(const configuration& cfg) {
    key_value_pairs pairs;
    pairs.emplace_back(keys::kPattern, cfg.pattern);
    pairs.emplace_back(keys::kPatternChars1, cfg.pattern_chars_1);
    pairs.emplace_back(keys::kPatternChars2, cfg.pattern_chars_2);
    pairs.emplace_back(keys::kPatternChars3, cfg.pattern_chars_3);
    pairs.emplace_back(keys::kPasswordTarget, cfg.password_target);
    // On load, only kModeGroup means group; any other text means user.
    pairs.emplace_back(keys::kPasswordMode, cfg.is_group ? keys::kModeGroup : keys::kModeUser);
    // Stored as decimal text and read back through interval_from_text, which clamps it to
    // 1..86400.
    pairs.emplace_back(keys::kCheckIntervalSeconds, std::to_string(cfg.update_interval));
    pairs.emplace_back(keys::kUpdateAlways, cfg.update_always ? "true" : "false");
    pairs.emplace_back(keys::kRegistrationUrl, cfg.registration_url);
    return pairs;
}

void save_configuration(const configuration& cfg, const std::string& file_name) {
    save_configuration_file(configuration_pairs(cfg), file_name);
}

configuration load_configuration(const std::string& file_name) {
    configuration cfg;
    // The host name comes from the running system, not from the file, so a copied file takes the
    // name of whichever host loads it.
    cfg.host_name = platform::get_host_name();
    utils::log_debug(str::make_string("reading config file ", file_name));

    for (const auto& kv : load_configuration_file(file_name)) {
        const std::string& key = kv.first;
        const std::string& value = kv.second;
        // Shared keys are handled by the template first. Unknown keys match no branch and are
        // ignored, and a repeated key keeps its last value.
        if (set_shared_value(cfg, key, value)) continue;
        if (key == keys::kPasswordTarget) {
            cfg.password_target = value;
        } else if (key == keys::kPasswordMode) {
            cfg.is_group = value == keys::kModeGroup;
        } else if (key == keys::kCheckIntervalSeconds) {
            cfg.update_interval = interval_from_text(value);
        } else if (key == keys::kUpdateAlways) {
            // Only the exact text "true" turns this on; anything else, including "True", turns it
            // off.
            cfg.update_always = value == "true";
        }
    }
    apply_default_pattern(cfg.pattern);

    utils::log_debug(str::make_string("update_interval = ", cfg.update_interval));
    utils::log_debug(str::make_string("pattern = ", cfg.pattern));
    utils::log_debug(str::make_string("patternChars1 = ", cfg.pattern_chars_1));
    utils::log_debug(str::make_string("patternChars2 = ", cfg.pattern_chars_2));
    utils::log_debug(str::make_string("patternChars3 = ", cfg.pattern_chars_3));
    utils::log_debug(str::make_string("host name = ", cfg.host_name));
    utils::log_debug(str::make_string("password target = ", cfg.password_target,
                                      " mode=", cfg.is_group ? "group" : "user"));
    // Set only after the file has been read and verified, so a throw above never yields a
    // configured result.
    cfg.is_configured = true;
    return cfg;
}

void save_seed(const std::string& seed, const std::string& seed_path) {
    key_value_pairs pairs;
    // Base64 lets any seed byte, including '\n' or '=', pass through the line-based format
    // unchanged.
    pairs.emplace_back(keys::kSeed,
                       base64_encode(reinterpret_cast<const unsigned char*>(seed.data()),
                                     static_cast<unsigned int>(seed.size())));
    // The encoded copy inside pairs is wiped on exit; save_configuration_file wipes its own
    // copies.
    utils::wipe_on_exit<std::string> wipe_text(pairs[0].second);
    save_configuration_file(pairs, seed_path);
}

std::string seed_from_pairs(const key_value_pairs& pairs, const std::string& seed_path) {
    // Exactly one pair, with the seed key, is accepted; an extra line or a different key throws.
    if (pairs.size() != 1 || pairs[0].first != keys::kSeed) {
        throw std::runtime_error(str::make_string("unexpected format of a seed file ", seed_path));
    }
    return base64_decode(pairs[0].second);
}

// Failures become a false return and are never thrown. result is written only after both the file
// and its layout have checked out.
bool load_seed(std::string& result, const std::string& seed_path) {
    key_value_pairs pairs;
    try {
        // Only the agent's own user may read the seed: a copy others can read is no seed.
        pairs = load_configuration_file(seed_path, platform::file_access::owner_only);
    } catch (const std::exception& e) {
        // Debug level only: a missing seed file is the normal state before the first import, and
        // on_elapsed reports the empty seed as an error itself.
        utils::log_debug(str::make_string("Seed was not loaded: ", seed_path, " ", e.what()));
        return false;
    }
    bool ok = true;
    try {
        result = seed_from_pairs(pairs, seed_path);
    } catch (const std::runtime_error& e) {
        utils::log_error(e.what());
        ok = false;
    }
    // The pairs hold the seed's Base64 text; they are wiped on both the success and the failure
    // path.
    for (auto& kv : pairs) utils::secure_wipe(kv.second);
    return ok;
}

}  // namespace pwd
