// marrowgrange-admin verify-registration on requests made by the agent's own
// registration code, and on the same requests damaged the ways a server can receive
// them: wrong digest, wrong station, a parameter missing, repeated or out of order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "crypto/compute_digest.h"
#include "registration/url_ping_agent.h"
#include "test_support.h"

namespace {

// Holds the status and both streams of one tool run.
struct result {
    int status;
    std::string out, err;
};

// Each test gets a mkdtemp directory with a mode-0600 secrets file and a seed-base file. verify
// passes both paths, then any extra options, then the request as the last argument.
class VerifyRegistration : public ::testing::Test {
  public:
    void SetUp() override {
        char dir[] = "/tmp/mg-admin-verify-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
        _secrets = _dir + "/secrets";
        std::ofstream(_secrets) << "seedBaseSecret=009e604a6e419cd6a010ed980eea3d8a\n"
                                   "passConSecret=10fc1302d7339bf5d96dc9618a7b867d"
                                   "202122232425262728292a2b2c2d2e2f\n";
        ASSERT_EQ(chmod(_secrets.c_str(), 0600), 0);
        _seed_base_file = _dir + "/seed-base";
        // Every station's request is built from this seed base unless a test passes another one to
        // agents_request.
        std::ofstream(_seed_base_file) << "station seed base\n";
        test_support::install_test_secrets();
    }
    void TearDown() override {
        unlink(_secrets.c_str());
        unlink(_seed_base_file.c_str());
        rmdir(_dir.c_str());
    }

    // A request as the agent of `station` sends it.
    static std::string agents_request(const std::string& station,
                                      const std::string& seed_base = "station seed base") {
        // The callback does nothing and the time zone is fixed at Europe/Berlin, so the request
        // always carries that timezone value; the out-of-order case removes it by its encoded
        // text.
        pwd::url_ping_agent agent([](const std::string&) {}, [] { return "Europe/Berlin"; });
        agent.configure("https://server.example/register?v=1",
                        pwd::compute_seed(seed_base, station), station);
        return agent.get_url();
    }

    result verify(const std::string& request, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"verify-registration", "--seed-base-file", _seed_base_file,
                                         "--secrets", _secrets};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(request);
        std::istringstream in;
        std::ostringstream out, err;
        const int status = admin::run_admin(args, in, out, err);
        return {status, out.str(), err.str()};
    }

    std::string _dir, _secrets, _seed_base_file;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // If from is missing, the test fails but the text comes back unchanged, so the remaining cases
    // still run.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The value of one parameter in a request.
std::string value_of(const std::string& request, const std::string& name) {
    // This is the start of the value: the position of the '&' plus the name plus the two
    // characters & and =. For example, with "&digest=" at 40 the value starts at 40 + 6 + 2 = 48.
    // A value at the end takes the rest of the request, since find then returns npos.
    const size_t at = request.find("&" + name + "=") + name.size() + 2;
    return request.substr(at, request.find('&', at) - at);
}

TEST_F(VerifyRegistration, TheAgentsRequestVerifies) {
    // A station name with blanks, a slash and non-ASCII text must survive the request's
    // percent-encoding and be echoed unchanged.
    for (const std::string station : {"host1", "Host With Blanks/\xc3\xa4"}) {
        SCOPED_TRACE(station);
        const result r = verify(agents_request(station));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "verified: station '" + station + "'\n");
        EXPECT_EQ(r.err, "");
    }
    // The station name is not upper-cased in the request, but its seed is keyed by the
    // upper-cased name: --host in either case names the same station.
    EXPECT_EQ(verify(agents_request("host1"), {"--host", "HOST1"}).status, 0);
}

TEST_F(VerifyRegistration, DamagedRequestsDoNotVerify) {
    // This is host1's request with the default seed base; most damaged cases are built from it.
    const std::string good = agents_request("host1");
    const std::string digest = value_of(good, "digest");
    std::string other_digest = digest;
    // Changes the first digest character to whichever of 'A' and 'B' it is not.
    other_digest[0] = other_digest[0] == 'A' ? 'B' : 'A';
    struct bad {
        const char* what;
        std::string request;
        std::vector<std::string> extra;
        const char* reason;
    };
    // Renaming nonce to once both drops nonce and adds an unknown name. Moving timezone to the end
    // keeps every parameter once but breaks their order. Putting stationName in place of v=1 makes
    // that name appear twice.
    const bad cases[] = {
        {"wrong digest", replaced(good, digest, other_digest), {}, "digest"},
        {"lower-case digest", replaced(good, digest, "&digest=" + digest), {}, "digest"},
        {"another station's seed", agents_request("host2", "another seed base"), {}, "digest"},
        {"a renamed station",
         replaced(good, "stationName=host1", "stationName=host2"),
         {},
         "digest"},
        {"--host names another station", good, {"--host", "host2"}, "digest"},
        {"missing digest", good.substr(0, good.find("&digest=")), {}, "'digest' is missing"},
        {"missing nonce", replaced(good, "&nonce=", "&once="), {}, "'nonce'"},
        {"repeated timezone", good + "&timezone=UTC", {}, "more than once"},
        {"repeated station", replaced(good, "?v=1", "?stationName=x"), {}, "'stationName'"},
        {"out of order",
         replaced(good, "&timezone=Europe%2FBerlin", "") + "&timezone=UTC",
         {},
         "'nonce' comes before 'timezone'"},
        {"no parameters at all", "https://server.example/register", {}, "no parameters"},
        {"bad percent-encoding",
         replaced(good, "stationName=host1", "stationName=h%zz"),
         {},
         "percent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const result r = verify(c.request, c.extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Each failure is a single line that starts with the not-verified prefix and names the
        // reason.
        EXPECT_EQ(r.err.rfind("marrowgrange-admin verify-registration: not verified: ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST_F(VerifyRegistration, BadUsageIsStatusTwo) {
    const std::string good = agents_request("host1");
    // The cases are: no request; no seed-base file; --host taking the request as its value, which
    // leaves none; an unknown option; and two requests.
    const std::vector<std::vector<std::string>> bad = {
        {"verify-registration", "--seed-base-file", _seed_base_file, "--secrets", _secrets},
        {"verify-registration", "--secrets", _secrets, good},
        {"verify-registration", "--seed-base-file", _seed_base_file, "--host", good},
        {"verify-registration", "--seed-base-file", _seed_base_file, "--colour", "red", good},
        {"verify-registration", "--seed-base-file", _seed_base_file, good, good},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(admin::run_admin(args, in, out, err), 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
    }
    // Secrets that cannot be read are a failure, not a verdict on the request.
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(admin::run_admin({"verify-registration", "--seed-base-file", _seed_base_file,
                                "--secrets", _dir + "/missing", good},
                               in, out, err),
              1);
    EXPECT_EQ(err.str().find("not verified"), std::string::npos) << err.str();
}

}  // namespace
