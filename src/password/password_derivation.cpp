// The password derivation shared with the management server. Every intermediate
// (the key, the keystream bytes, the cipher state, the wide password) is wiped before
// its memory is released, so only the returned password outlives a call.
#include "password/password_derivation.h"

#include <time.h>

#include <type_traits>

#include "crypto/compute_digest.h"
#include "crypto/rc4.h"
#include "crypto/secrets.h"
#include "password/PasswordGenerator.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {

// The server fills the cipher buffer with '-' before encrypting it.
constexpr uint8_t kFillerByte = 0x2D;

}  // namespace

uint32_t date_value(int year, int month, int day) {
    return static_cast<uint32_t>(day) * 1000000u + static_cast<uint32_t>(month) * 10000u +
           static_cast<uint32_t>(year);
}

uint32_t local_date_value(time_t when) {
    struct tm local = {};
    // The re-entrant form: the registration thread converts times for its log lines too.
    localtime_r(&when, &local);
    return date_value(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void set_user_chars(PasswordGenerator& generator, const std::string& chars_1,
                    const std::string& chars_2, const std::string& chars_3) {
    generator.setUserChars1(platform::utf8_to_wstring(chars_1));
    generator.setUserChars2(platform::utf8_to_wstring(chars_2));
    generator.setUserChars3(platform::utf8_to_wstring(chars_3));
}

std::vector<uint8_t> derive_password_seed(const std::string& station_seed, bool is_group,
                                          uint32_t current_date, const std::string& user_name) {
    std::vector<uint8_t> key;
    if (is_group) {
        key = compute_digest(user_name, station_seed);
    } else {
        key.assign(station_seed.begin(), station_seed.end());
    }
    // Plain decimal digits: 7 of them before the 10th of a month, 8 from then on.
    const std::string date_text = std::to_string(current_date);
    key.insert(key.end(), date_text.begin(), date_text.end());
    key.insert(key.end(), kPassConSecret.begin(), kPassConSecret.end());
    return key;
}

std::string derive_password(const std::string& station_seed, bool is_group, uint32_t current_date,
                            const std::string& user_name, const std::string& pattern,
                            const PasswordGenerator& generator) {
    // Composing the line costs a string stream, as much as the cipher: only when written.
    if (utils::debug_enabled()) {
        utils::log_debug(str::make_string("computing password for '", user_name, "'"));
    }

    std::vector<uint8_t> key =
        derive_password_seed(station_seed, is_group, current_date, user_name);
    utils::wipe_on_exit<std::vector<uint8_t>> key_guard(key);
    std::vector<uint8_t> buffer(pattern.size(), kFillerByte);
    utils::wipe_on_exit<std::vector<uint8_t>> buffer_guard(buffer);

    static_assert(std::is_trivially_copyable<rc4Cipher>::value,
                  "the cipher state is wiped as plain bytes");
    rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    cipher.crypt(buffer.data(), static_cast<int>(buffer.size()), 0);
    utils::secure_wipe(&cipher, sizeof(cipher));

    std::wstring wide = generator.generatePassword(buffer, pattern);
    utils::wipe_on_exit<std::wstring> wide_guard(wide);
    return platform::wstring_to_utf8(wide);
}

}  // namespace pwd
