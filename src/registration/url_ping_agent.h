// The station registration agent: once an hour, on its own thread, tells the
// management server this station's name and time zone, with a nonce and a digest of
// it keyed by the station seed as proof that the agent holds the seed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "utils/thread.h"
#include "utils/timer.h"

namespace pwd {

class url_ping_agent : public utils::timer_callback {
  public:
    // Sends one request and logs its outcome.
    using request_sender = std::function<void(const std::string& request)>;
    // The Olson time zone name, or "".
    using timezone_source = std::function<std::string()>;

    // All three values empty: no request is sent until configure supplies them.
    // Requests go through the HTTP GET runner, the time zone from the host.
    url_ping_agent();
    // The same with the runner or the time zone replaced (tests).
    url_ping_agent(request_sender sender, timezone_source zone_source);
    ~url_ping_agent() override = default;

    url_ping_agent(const url_ping_agent&) = delete;
    url_ping_agent& operator=(const url_ping_agent&) = delete;

    // Replaces the registration URL, the station seed (raw bytes, a secret) and the
    // station name. Called from the main thread; takes effect at the next request.
    void configure(const std::string& url, const std::string& seed,
                   const std::string& station_name);

    // The registration request: the URL followed by "&stationName=", "&timezone=",
    // "&nonce=" and "&digest=" parameters; "" when no URL is configured.
    // Draws a fresh nonce on every call.
    std::string get_url() const;

    // One registration pass on the registration thread: sends the request when a
    // seed and a URL are configured. Returns 3600 after a request (whatever its
    // outcome), 5 while the seed or the URL is missing.
    int on_elapsed() override;

  private:
    std::string _url;
    std::string _seed;
    std::string _station_name;
    mutable pwd::mutex _mutex;
    request_sender _send;
    timezone_source _timezone;
};

// The registration request's own parameters, in the order the request carries them.
struct registration_parameters {
    std::string station_name;
    std::string timezone;
    std::string nonce;
    std::string digest;  // upper-case hexadecimal
};

// The hexadecimal digest that proves the station seed: MD5(seed || upper(nonce)).
std::string registration_digest(const std::string& nonce, const std::string& seed);

// The request: url followed by "&stationName=", "&timezone=", "&nonce=" and "&digest="
// with the percent-encoded values, the digest keyed by seed.
std::string registration_request(const std::string& url, const std::string& station_name,
                                 const std::string& timezone, const std::string& nonce,
                                 const std::string& seed);

// The four parameters of a request as the server receives it, decoded. Each must be
// present exactly once and in the order above; the address's own parameters may come
// first. Throws std::runtime_error saying what is wrong.
registration_parameters parse_registration_request(const std::string& request);

// len letters 'a' to 'z' drawn uniformly from the operating system's random source.
// Throws std::runtime_error when the random source fails.
std::string random_string(size_t len);

}  // namespace pwd
