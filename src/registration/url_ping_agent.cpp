// The station registration agent. The request carries a fresh nonce and
// MD5(seed || upper(nonce)) so that the server, holding the same seed, can check that
// this station is the one it configured; the seed itself never leaves the machine.
#include "registration/url_ping_agent.h"

#include <sys/random.h>

#include <algorithm>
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

const char* const kParameterNames[] = {"stationName", "timezone", "nonce", "digest"};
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

    // The nonce first: when the random source fails, the time zone is not looked up.
    const std::string nonce = random_string(32);
    const std::string zone = _timezone();
    return registration_request(_url, _station_name, zone, nonce, _seed);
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

std::string registration_digest(const std::string& nonce, const std::string& seed) {
    return to_hex(compute_digest(nonce, seed));
}

std::string registration_request(const std::string& url, const std::string& station_name,
                                 const std::string& timezone, const std::string& nonce,
                                 const std::string& seed) {
    const std::string values[] = {str::url_encode(station_name), str::url_encode(timezone),
                                  str::url_encode(nonce), registration_digest(nonce, seed)};
    std::string request = url;
    for (size_t i = 0; i < 4; ++i)
        request += str::make_string("&", kParameterNames[i], "=", values[i]);
    return request;
}

registration_parameters parse_registration_request(const std::string& request) {
    const size_t query = request.find('?');
    if (query == std::string::npos) throw std::runtime_error("the request has no parameters");
    const size_t end = std::min(request.find('#', query), request.size());
    std::string values[4];
    size_t found = 0;  // how many of the four have been seen, in order
    size_t start = query + 1;
    while (start <= end) {
        size_t amp = std::min(request.find('&', start), end);
        const std::string field = request.substr(start, amp - start);
        start = amp + 1;
        const size_t eq = field.find('=');
        const std::string name = field.substr(0, eq);
        for (size_t i = 0; i < 4; ++i) {
            if (name != kParameterNames[i]) continue;
            if (i < found) {
                throw std::runtime_error(
                    str::make_string("parameter '", name, "' appears more than once"));
            }
            if (i > found) {
                throw std::runtime_error(str::make_string("parameter '", name, "' comes before '",
                                                          kParameterNames[found], "'"));
            }
            try {
                values[i] = str::url_decode(eq == std::string::npos ? "" : field.substr(eq + 1));
            } catch (const std::invalid_argument& e) {
                throw std::runtime_error(str::make_string("parameter '", name, "': ", e.what()));
            }
            ++found;
        }
    }
    if (found < 4) {
        throw std::runtime_error(
            str::make_string("parameter '", kParameterNames[found], "' is missing"));
    }
    return registration_parameters{values[0], values[1], values[2], values[3]};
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
