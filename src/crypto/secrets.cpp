// Loading and installing the shared secrets. The file is checked like an ssh
// private key: a root daemon must not take key material that others could read or
// plant.
#include "crypto/secrets.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "crypto/hex_encode.h"
#include "platform/atomic_file.h"
#include "utils/make_string.h"
#include "utils/text.h"
#include "utils/wipe.h"

namespace pwd {

// Default path only; load_shared_secrets takes the path as an argument.
const char* const kSecretsPath = "/etc/marrowgrange/secrets";

namespace {

// Backing store for kSeedBaseSecret and kPassConSecret. As a static it starts value-initialized,
// so both read all zero until install_shared_secrets copies into it.
shared_secrets g_secrets;

constexpr size_t kMaxSecretsFileSize = 64 * 1024;

// Every error path ends here, so a message carries only the path and a description, never file
// content.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(str::make_string("secrets file '", path, "': ", problem));
}

template <size_t N>
void decode_hex(const std::string& path, const std::string& key, const std::string& hex,
                std::array<uint8_t, N>& out) {
    // The length is checked first, so the digit loop never reads past the string. For example,
    // seed_base (N = 16) needs exactly 32 digits.
    if (hex.size() != 2 * N) {
        fail(path, str::make_string(key, " must be exactly ", 2 * N, " hexadecimal digits"));
    }
    for (size_t i = 0; i < N; ++i) {
        const int hi = hex_digit_value(hex[2 * i]);
        const int lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) fail(path, str::make_string(key, " is not hexadecimal"));
        // Two digits make one byte, high digit first: "3f" gives 3 * 16 + 15 = 63.
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

std::string trimmed(std::string s) { return trim(s); }

// Turns the reader's errors into fail messages. Refusals keep their own text, a directory is
// reported as not a regular file, and other system errors use their strerror text.
std::string read_checked_file(const std::string& path) {
    try {
        return platform::read_file_contents(path, platform::file_access::owner_only,
                                            kMaxSecretsFileSize);
    } catch (const platform::file_refused& e) {
        fail(path, e.what());
    } catch (const std::system_error& e) {
        if (e.code().value() == EISDIR) fail(path, "is not a regular file");
        fail(path, std::strerror(e.code().value()));
    }
}

}  // namespace

// These reference g_secrets members, so a later install is seen without rebinding.
const std::array<uint8_t, kSeedBaseSecretLen>& kSeedBaseSecret = g_secrets.seed_base;
const std::array<uint8_t, kPasswordSeedLen>& kPassConSecret = g_secrets.pass_con;

shared_secrets load_shared_secrets(const std::string& path) {
    std::string content = read_checked_file(path);
    // Wipes the raw file text on every exit, including the throws from fail.
    utils::wipe_on_exit<std::string> wipe_content(content);
    shared_secrets result;
    bool have_seed_base = false, have_pass_con = false;
    {
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            // A last line without a newline runs to the end of the content.
            if (end == std::string::npos) end = content.size();
            std::string line = trimmed(content.substr(start, end - start));
            // After the last line this can step past the end, which ends the loop.
            start = end + 1;
            if (line.empty() || line[0] == '#') continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) fail(path, "line without '='");
            const std::string key = trimmed(line.substr(0, eq));
            std::string value = trimmed(line.substr(eq + 1));
            if (key == "seedBaseSecret") {
                // A repeated key is refused even if both values agree.
                if (have_seed_base) fail(path, "seedBaseSecret is given twice");
                decode_hex(path, key, value, result.seed_base);
                have_seed_base = true;
            } else if (key == "passConSecret") {
                if (have_pass_con) fail(path, "passConSecret is given twice");
                decode_hex(path, key, value, result.pass_con);
                have_pass_con = true;
            } else {
                fail(path, str::make_string("unknown key '", key, "'"));
            }
            utils::secure_wipe(value);
            utils::secure_wipe(line);
        }
        // Both keys are required, so an empty or comment-only file fails here.
        if (!have_seed_base) fail(path, "seedBaseSecret is missing");
        if (!have_pass_con) fail(path, "passConSecret is missing");
    }
    return result;
}

void install_shared_secrets(const shared_secrets& secrets) { g_secrets = secrets; }

}  // namespace pwd
