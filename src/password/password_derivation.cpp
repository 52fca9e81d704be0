// The password derivation shared with the management server. Every intermediate
// (the key, the keystream bytes, the cipher state, the wide password) is wiped before
// its memory is released, so only the returned password outlives a call.
#include "password/password_derivation.h"

#include <type_traits>

#include "crypto/secrets.h"
#include "crypto/compute_digest.h"
#include "crypto/rc4.h"
#include "password/PasswordGenerator.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {

// The server fills the cipher buffer with '-' before encrypting it.
constexpr uint8_t kFillerByte = 0x2D;

void wipe(std::vector<uint8_t>& bytes) { utils::secure_wipe(bytes); }

void wipe(std::wstring& text) {
    utils::secure_wipe(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

// Wipes a local secret when the scope ends, also when an exception leaves it.
template <typename T>
class wipe_on_exit {
  public:
    explicit wipe_on_exit(T& value) : _value(value) {}
    ~wipe_on_exit() { wipe(_value); }
    wipe_on_exit(const wipe_on_exit&) = delete;
    wipe_on_exit& operator=(const wipe_on_exit&) = delete;

  private:
    T& _value;
};

}  // namespace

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
    utils::log_debug(str::make_string("computing password for '", user_name, "'"));

    std::vector<uint8_t> key =
        derive_password_seed(station_seed, is_group, current_date, user_name);
    wipe_on_exit<std::vector<uint8_t>> key_guard(key);
    std::vector<uint8_t> buffer(pattern.size(), kFillerByte);
    wipe_on_exit<std::vector<uint8_t>> buffer_guard(buffer);

    static_assert(std::is_trivially_copyable<rc4Cipher>::value,
                  "the cipher state is wiped as plain bytes");
    rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    cipher.crypt(buffer.data(), static_cast<int>(buffer.size()), 0);
    utils::secure_wipe(&cipher, sizeof(cipher));

    std::wstring wide = generator.generatePassword(buffer, pattern);
    wipe_on_exit<std::wstring> wide_guard(wide);
    return platform::wstring_to_utf8(wide);
}

}  // namespace pwd
