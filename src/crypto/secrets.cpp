// Loading and installing the shared secrets. The file is checked like an ssh
// private key: a root daemon must not take key material that others could read or
// plant.
#include "crypto/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "crypto/hex_encode.h"
#include "utils/make_string.h"
#include "utils/text.h"
#include "utils/wipe.h"

namespace pwd {

const char* const kSecretsPath = "/etc/marrowgrange/secrets";

namespace {

shared_secrets g_secrets;

constexpr size_t kMaxSecretsFileSize = 64 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(str::make_string("secrets file '", path, "': ", problem));
}

template <size_t N>
void decode_hex(const std::string& path, const std::string& key, const std::string& hex,
                std::array<uint8_t, N>& out) {
    if (hex.size() != 2 * N) {
        fail(path, str::make_string(key, " must be exactly ", 2 * N, " hexadecimal digits"));
    }
    for (size_t i = 0; i < N; ++i) {
        const int hi = hex_digit_value(hex[2 * i]);
        const int lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) fail(path, str::make_string(key, " is not hexadecimal"));
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

struct descriptor_closer {
    int fd;
    ~descriptor_closer() { ::close(fd); }
};

std::string trimmed(std::string s) { return trim(s); }

std::string read_checked_file(const std::string& path) {
    // O_NONBLOCK: a FIFO planted at the path must be refused below, not block
    // start-up in open() waiting for a writer. It changes nothing for regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) fail(path, "is a symbolic link");
        fail(path, std::strerror(errno));
    }
    const descriptor_closer closer{fd};
    struct stat st {};
    std::string content;
    utils::wipe_on_exit<std::string> wipe_content(content);
    if (::fstat(fd, &st) != 0) fail(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path, "is not a regular file");
    if (st.st_uid != ::geteuid()) fail(path, "is not owned by the effective user");
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        fail(path, str::make_string("permissions ", mode,
                                    " are too open (group or others may access it)"));
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, std::strerror(errno));
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
        utils::secure_wipe(buf, sizeof buf);
        if (content.size() > kMaxSecretsFileSize) fail(path, "is too large");
    }
    // The guard wipes the local buffer on every way out; the caller wipes its copy.
    std::string result = content;
    return result;
}

}  // namespace

const std::array<uint8_t, kSeedBaseSecretLen>& kSeedBaseSecret = g_secrets.seed_base;
const std::array<uint8_t, kPasswordSeedLen>& kPassConSecret = g_secrets.pass_con;

shared_secrets load_shared_secrets(const std::string& path) {
    std::string content = read_checked_file(path);
    utils::wipe_on_exit<std::string> wipe_content(content);
    shared_secrets result;
    bool have_seed_base = false, have_pass_con = false;
    {
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string line = trimmed(content.substr(start, end - start));
            start = end + 1;
            if (line.empty() || line[0] == '#') continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) fail(path, "line without '='");
            const std::string key = trimmed(line.substr(0, eq));
            std::string value = trimmed(line.substr(eq + 1));
            if (key == "seedBaseSecret") {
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
        if (!have_seed_base) fail(path, "seedBaseSecret is missing");
        if (!have_pass_con) fail(path, "passConSecret is missing");
    }
    return result;
}

void install_shared_secrets(const shared_secrets& secrets) { g_secrets = secrets; }

}  // namespace pwd
