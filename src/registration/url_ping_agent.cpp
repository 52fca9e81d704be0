// The station registration agent. The request carries a fresh nonce and
// MD5(seed || upper(nonce)) so that the server, holding the same seed, can check that
// this station is the one it configured; the seed itself never leaves the machine.
#include "registration/url_ping_agent.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "crypto/compute_digest.h"
#include "crypto/hex_encode.h"
#include "crypto/url_encode.h"
#include "platform/platform.h"
#include "registration/remote_ping.h"
#include "utils/logger.h"
#include "utils/make_string.h"

namespace pwd {

namespace {
const int kRetryWait = 5;
const int kRegistrationInterval = 3600;
}  // namespace

url_ping_agent::url_ping_agent()
    : url_ping_agent([](const std::string& request) { ping_remote_server(request); },
                     [] { return platform::get_timezone(); }) {}

url_ping_agent::url_ping_agent(request_sender sender, timezone_source zone_source)
    : _send(std::move(sender)), _timezone(std::move(zone_source)) {}

void url_ping_agent::configure(const std::string& url, const std::string& seed,
                               const std::string& station_name) {
    lock_guard lock(_mutex);
    _url = url;
    _seed = seed;
    _station_name = station_name;
}

std::string url_ping_agent::get_url() const {
    lock_guard lock(_mutex);
    if (_url.empty()) return std::string();

    const std::string nonce = random_string(32);
    const std::vector<uint8_t> digest = compute_digest(nonce, _seed);
    const std::string zone = _timezone();
    return str::make_string(_url, "&stationName=", str::url_encode(_station_name),
                            "&timezone=", str::url_encode(zone), "&nonce=", str::url_encode(nonce),
                            "&digest=", to_hex(digest));
}

int url_ping_agent::on_elapsed() {
    bool has_seed;
    {
        lock_guard lock(_mutex);
        has_seed = !_seed.empty();
    }
    if (!has_seed) {
        utils::log_debug("configuration not loaded");
        return kRetryWait;
    }
    // The runner throws nothing; only a failing random source can end up here, and the
    // loop must survive it like a failed request.
    try {
        const std::string request = get_url();
        if (request.empty()) {
            utils::log_debug("registration skipped - no registrationURL configured");
            return kRetryWait;
        }
        _send(request);
    } catch (const std::exception& e) {
        utils::log_error(str::make_string("station registration failed - ", e.what()));
    }
    return kRegistrationInterval;
}

std::string random_string(size_t len) {
    // 234 is the largest multiple of 26 that fits a byte: taking only bytes below it
    // keeps every letter equally likely.
    const unsigned kLimit = 26 * 9;
    std::string result;
    result.reserve(len);
    unsigned char buffer[64];
    while (result.size() < len) {
        ssize_t got = getrandom(buffer, sizeof(buffer), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(
                str::make_string("unable to read random bytes: ", std::strerror(errno)));
        }
        for (ssize_t i = 0; i < got && result.size() < len; ++i) {
            if (buffer[i] < kLimit) result += static_cast<char>('a' + buffer[i] % 26);
        }
    }
    return result;
}

}  // namespace pwd
