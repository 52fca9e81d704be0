// The import file with correct digests: the fuzzer chooses the content, the harness
// signs the values that the parser delivered, as the management side would, and
// validates. Whatever is accepted goes the agent's whole way: the configuration file
// is written and read back, the seed is computed, saved and loaded, and a password is
// derived, which must equal the one the imported values give in memory.
#include <string>

#include "config/configuration.h"
#include "config/properties_parser.h"
#include "config/reg_file_parser.h"
#include "crypto/compute_digest.h"
#include "fuzz_support.h"
#include "password/PasswordGenerator.h"
#include "password/password_derivation.h"
#include "platform/platform.h"

namespace {

std::string signed_digest(const std::string& value) {
    const hash::md5::result r = pwd::secret_digest(value);
    return std::string(reinterpret_cast<const char*>(r.value), r.size());
}

// Characters the generator appends for a pattern: one per position, less one for
// every escaping backslash.
size_t password_length(const std::string& pattern) {
    size_t length = 0;
    bool escaped = false;
    for (const char c : pattern) {
        if (!escaped && c == '\\') {
            escaped = true;
        } else {
            ++length;
            escaped = false;
        }
    }
    return length;
}

int32_t stored_interval(int32_t imported) {
    if (imported <= 0) return 1;
    return imported < pwd::kMaxUpdateInterval ? imported : pwd::kMaxUpdateInterval;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pwd::reg_file_parser_functor functor;
    pwd::parse_properties(text.cbegin(), text.cend(), functor);
    const pwd::reg_configuration& cfg = functor.cfg;
    functor.seed_base_digest = signed_digest(cfg.seed_base);
    functor.pattern_digest = signed_digest(cfg.pattern);
    functor.pattern_chars_digest =
        signed_digest(cfg.pattern_chars_1 + cfg.pattern_chars_2 + cfg.pattern_chars_3);
    if (!functor.validate_and_transfer()) return 0;

    // Saving and reading back, as the agent takes an import over.
    const pwd::configuration imported = pwd::imported_configuration(cfg);
    const std::string config_path = fuzz::scratch_path("marrowgrange.conf");
    const std::string seed_path = fuzz::scratch_path("marrowgrange-seed.conf");
    pwd::save_configuration(imported, config_path);
    const pwd::configuration loaded = pwd::load_configuration(config_path);
    fuzz::check(loaded.is_configured, "loaded configuration is not configured");
    fuzz::check(loaded.pattern == cfg.pattern && loaded.pattern_chars_1 == cfg.pattern_chars_1 &&
                    loaded.pattern_chars_2 == cfg.pattern_chars_2 &&
                    loaded.pattern_chars_3 == cfg.pattern_chars_3,
                "pattern or character sets changed on the way through the file");
    fuzz::check(loaded.password_target == cfg.password_target && loaded.is_group == cfg.is_group,
                "target changed on the way through the file");
    fuzz::check(loaded.registration_url == cfg.registration_url &&
                    loaded.update_always == cfg.update_always,
                "registration address or update policy changed on the way through the file");
    fuzz::check(loaded.update_interval == stored_interval(cfg.update_interval),
                "interval not stored as clamped");

    const std::string seed = pwd::compute_seed(cfg.seed_base, loaded.host_name);
    pwd::save_seed(seed, seed_path);
    std::string seed_read;
    fuzz::check(pwd::load_seed(seed_read, seed_path), "the saved seed file does not load");
    fuzz::check(seed_read == seed, "the seed changed on the way through its file");

    // The password the agent would set today, from the files, against the one the
    // imported values give without them.
    PasswordGenerator from_files;
    pwd::set_user_chars(from_files, loaded.pattern_chars_1, loaded.pattern_chars_2,
                        loaded.pattern_chars_3);
    PasswordGenerator in_memory;
    pwd::set_user_chars(in_memory, cfg.pattern_chars_1, cfg.pattern_chars_2, cfg.pattern_chars_3);
    const uint32_t today = pwd::date_value(2026, 12, 17);
    const std::string password = pwd::derive_password(
        seed_read, loaded.is_group, today, loaded.password_target, loaded.pattern, from_files);
    const std::string expected = pwd::derive_password(seed, cfg.is_group, today,
                                                      cfg.password_target, cfg.pattern, in_memory);
    fuzz::check(password == expected, "the files give another password than the import");
    fuzz::check(!password.empty(), "an accepted import gives an empty password");
    // Cut short by a NUL or by a character UTF-8 cannot carry, it would not be the
    // password the management server computes.
    fuzz::check(platform::utf8_to_wstring(password).size() == password_length(loaded.pattern),
                "the password lost characters on its way to UTF-8");
    return 0;
}
