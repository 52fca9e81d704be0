// The registration agent: the request's exact shape, the nonce and its keyed digest
// (recomputed here from MD5 directly), and the 5 s / 3600 s rhythm.
#include "registration/url_ping_agent.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "test_support.h"

namespace {

using test_support::test_logger;

// A fixed 16-byte station seed with a zero byte in it: its length is authoritative.
const std::string kSeed("\x01\x00\x7f\x80\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0", 16);

// Writes two upper-case digits per byte, high nibble first; for example 0x0a gives "0A". A 16-byte
// MD5 therefore gives 32 characters.
std::string upper_hex(const uint8_t* data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

// MD5(seed || upper(nonce)), written out independently of compute_digest.
std::string expected_digest(const std::string& seed, const std::string& nonce) {
    std::string upper = nonce;
    // Only ASCII a to z are raised. Nonces consist only of those letters, so every character
    // changes.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    hash::md5 md;
    // seed.size() keeps the bytes that follow the zero byte. The seed comes first, then the
    // upper-cased nonce.
    md.update(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    md.update(reinterpret_cast<const uint8_t*>(upper.data()), upper.size());
    hash::md5::result r = md.finish();
    return upper_hex(r.value, sizeof(r.value));
}

// Holds the parameter values as they appear in the request, still percent-encoded.
struct parsed_request {
    std::string prefix, station, timezone, nonce, digest;
};

// Splits a request at the four parameters, insisting on their order.
parsed_request parse(const std::string& request) {
    parsed_request p;
    // Each search starts at the previous match, so the parameters must appear in this order. A
    // missing one gives npos, and npos carries through every later find.
    const size_t s = request.find("&stationName=");
    const size_t t = request.find("&timezone=", s);
    const size_t n = request.find("&nonce=", t);
    const size_t d = request.find("&digest=", n);
    EXPECT_TRUE(s != std::string::npos && t != std::string::npos && n != std::string::npos &&
                d != std::string::npos)
        << request;
    if (d == std::string::npos) return p;
    p.prefix = request.substr(0, s);
    // The offsets are the lengths of the markers: "&stationName=" is 13 characters, "&timezone="
    // is 10, "&nonce=" is 7 and "&digest=" is 8.
    p.station = request.substr(s + 13, t - s - 13);
    p.timezone = request.substr(t + 10, n - t - 10);
    p.nonce = request.substr(n + 7, d - n - 7);
    p.digest = request.substr(d + 8);
    return p;
}

class UrlPingAgentTest : public ::testing::Test {
  protected:
    void SetUp() override { test_logger().clear(); }

    std::string zone_ = "Europe/Berlin";
    std::vector<std::string> sent_;
    // The agent hands each request to sent_ instead of sending it. It reads the zone through zone_
    // at call time, so a test can change zone_ between calls.
    pwd::url_ping_agent agent_{[this](const std::string& r) { sent_.push_back(r); },
                               [this] { return zone_; }};
};

TEST_F(UrlPingAgentTest, RequestCarriesTheFourParametersInOrder) {
    struct request_case {
        std::string station, zone, station_encoded, zone_encoded;
    };
    // '/' becomes %2F, the blank %20, '&' %26 and '=' %3D. '-', '.', '_' and '~' stay as they are,
    // and an empty zone gives an empty value.
    for (const request_case& c :
         {request_case{"host-01", "Europe/Berlin", "host-01", "Europe%2FBerlin"},
          request_case{"my host&x=1", "", "my%20host%26x%3D1", ""},
          request_case{"ws.corp_1~", "America/Argentina/Buenos_Aires", "ws.corp_1~",
                       "America%2FArgentina%2FBuenos_Aires"}}) {
        SCOPED_TRACE(c.station);
        zone_ = c.zone;
        agent_.configure("https://mgmt.example/reg?id=7", kSeed, c.station);
        const std::string request = agent_.get_url();
        parsed_request p = parse(request);
        EXPECT_EQ(p.prefix, "https://mgmt.example/reg?id=7");
        EXPECT_EQ(p.station, c.station_encoded);
        EXPECT_EQ(p.timezone, c.zone_encoded);
        ASSERT_EQ(p.nonce.size(), 32u);
        for (char ch : p.nonce) EXPECT_TRUE(ch >= 'a' && ch <= 'z') << p.nonce;
        // The digest is recomputed from the nonce read back out of the request, because the nonce
        // changes on every call.
        EXPECT_EQ(p.digest, expected_digest(kSeed, p.nonce));
        EXPECT_EQ(request, p.prefix + "&stationName=" + p.station + "&timezone=" + p.timezone +
                               "&nonce=" + p.nonce + "&digest=" + p.digest);
    }
}

TEST_F(UrlPingAgentTest, EveryRequestHasAFreshNonce) {
    agent_.configure("http://s/?a=1", kSeed, "h");
    std::set<std::string> nonces;
    // Fifty calls must give fifty different nonces.
    for (int i = 0; i < 50; ++i) nonces.insert(parse(agent_.get_url()).nonce);
    EXPECT_EQ(nonces.size(), 50u);
}

TEST_F(UrlPingAgentTest, RandomStringDrawsFromAllTwentySixLetters) {
    const std::string s = pwd::random_string(5000);
    ASSERT_EQ(s.size(), 5000u);
    // std::set keeps its elements sorted, so its first and last elements are the smallest and
    // largest letters drawn.
    std::set<char> seen(s.begin(), s.end());
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(*seen.begin(), 'a');
    EXPECT_EQ(*seen.rbegin(), 'z');
    EXPECT_TRUE(pwd::random_string(0).empty());
}

TEST_F(UrlPingAgentTest, WaitsFiveSecondsUntilSeedAndUrlAreThere) {
    struct pass_case {
        std::string url, seed;
        int wait;
        std::string debug_line;
    };
    // Without a seed, the message is "configuration not loaded" even when a URL is set. A seed
    // without a URL is logged as skipped. Every case retries after 5 s and sends nothing.
    for (const pass_case& c :
         {pass_case{"", "", 5, "configuration not loaded"},
          pass_case{"http://s/?a=1", "", 5, "configuration not loaded"},
          pass_case{"", kSeed, 5, "registration skipped - no registrationURL configured"}}) {
        SCOPED_TRACE(c.debug_line + " url=" + c.url);
        test_logger().clear();
        agent_.configure(c.url, c.seed, "h");
        EXPECT_EQ(agent_.on_elapsed(), c.wait);
        EXPECT_EQ(test_logger().messages("DEBUG"), std::vector<std::string>{c.debug_line});
        EXPECT_TRUE(sent_.empty());
    }
    EXPECT_TRUE(agent_.get_url().empty());
}

TEST_F(UrlPingAgentTest, SendsAndWaitsAnHourThenFollowsReconfiguration) {
    agent_.configure("http://first/?a=1", kSeed, "h");
    EXPECT_EQ(agent_.on_elapsed(), 3600);
    // A new configuration takes effect on the next on_elapsed, and each send is followed by a 3600
    // s wait.
    agent_.configure("http://second/?b=2", kSeed, "h2");
    EXPECT_EQ(agent_.on_elapsed(), 3600);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(parse(sent_[0]).prefix, "http://first/?a=1");
    EXPECT_EQ(parse(sent_[0]).station, "h");
    EXPECT_EQ(parse(sent_[1]).prefix, "http://second/?b=2");
    EXPECT_EQ(parse(sent_[1]).station, "h2");
    // The seed must never appear in any logged text.
    EXPECT_EQ(test_logger().all_text().find(kSeed), std::string::npos);
}

}  // namespace
