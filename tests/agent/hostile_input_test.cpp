// Hostile input through the agent's real import pass and start-up, in a temporary
// directory: import files that are empty, binary, at the size limit and one byte
// beyond it, with NUL bytes, with a hundred thousand keys or with character sets that
// are not UTF-8; and the agent's own files cut short. Each must end in a clear line,
// never in a crash, and never lose anything: a refused import leaves the previous
// configuration and seed in force and the import file where it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/password_changer.h"
#include "agent/password_agent.h"
#include "config/configuration.h"
#include "config/properties_parser.h"
#include "config/reg_file_parser.h"
#include "crypto/compute_digest.h"
#include "crypto/hex_encode.h"
#include "platform/platform.h"
#include "registration/url_ping_agent.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::test_logger;
using test_support::write_file;

class recording_changer : public pwd::password_changer {
  public:
    void change_password(const std::string& username, const std::string& new_pwd) override {
        changes.emplace_back(username, new_pwd);
    }
    std::vector<std::pair<std::string, std::string>> changes;
};

std::string keyed_hex(const std::string& value) {
    const hash::md5::result r = pwd::secret_digest(value);
    return hex_encode(r.value, r.size());
}

// A backslash before '"' and '\\', so that the parser gives back the value itself.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct import_values {
    std::string seed_base = "first base";
    std::string pattern = "vccvdddcvccvdc";
    std::string chars1, chars2, chars3;
    std::string user = "alice";
};

// An import file the management side would write, every value quoted.
std::string import_text(const import_values& v) {
    return "seedBase=" + quoted(v.seed_base) + "\nseedBaseDigest=" + keyed_hex(v.seed_base) +
           "\npattern=" + quoted(v.pattern) + "\npatternDigest=" + keyed_hex(v.pattern) +
           "\npatternChars1=" + quoted(v.chars1) + "\npatternChars2=" + quoted(v.chars2) +
           "\npatternChars3=" + quoted(v.chars3) +
           "\npatternCharsDigest=" + keyed_hex(v.chars1 + v.chars2 + v.chars3) +
           "\npasswordTarget=USER\nadminUser=" + quoted(v.user) +
           "\ncheckIntervalSeconds=60\nupdateAlways=false\n"
           "registrationUrl=https://mgmt.example/register?v=1\n";
}

// Padded with a comment to exactly `size` bytes.
std::string padded(const std::string& text, size_t size) {
    std::string out = text + "#";
    out.append(size - out.size() - 1, 'x');
    return out + "\n";
}

const uint32_t kToday = 5032024u;  // the fixture's clock: 5 March 2024

class HostileInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::install_test_secrets();
        files_.reg_path = tmp_.file("import.properties");
        files_.seed_path = tmp_.file("seed");
        files_.config_path = tmp_.file("agent.conf");
        struct tm t = {};
        t.tm_mday = 5;
        t.tm_mon = 2;
        t.tm_year = 124;
        t.tm_hour = 10;
        t.tm_isdst = -1;
        now_ = mktime(&t);
        test_logger().clear();
    }

    void put_import(const std::string& text) {
        unlink(files_.reg_path.c_str());
        write_file(files_.reg_path, text);
        ASSERT_EQ(chmod(files_.reg_path.c_str(), 0600), 0);
    }
    bool import_exists() const { return access(files_.reg_path.c_str(), F_OK) == 0; }

    pwd::password_agent make_agent() {
        return pwd::password_agent(ping_, changer_, files_, [this] { return now_; });
    }

    // One pass over the import file now in place; the lines it logged, "LEVEL text".
    std::vector<std::string> pass(pwd::password_agent& agent) {
        test_logger().clear();
        agent.on_elapsed();
        std::vector<std::string> out;
        for (const auto& l : test_logger().lines()) out.push_back(l.level + " " + l.message);
        return out;
    }

    std::vector<std::string> errors() { return test_logger().messages("ERROR"); }

    // The agent's files and today's password as they stand.
    struct state {
        std::string config, seed, password;
    };
    state snapshot(const pwd::password_agent& agent) {
        return {read_file(files_.config_path), read_file(files_.seed_path),
                agent.compute_password(kToday, "alice")};
    }
    void expect_unchanged(const state& before, const pwd::password_agent& agent,
                          const std::string& what) {
        const state now = snapshot(agent);
        EXPECT_EQ(now.config, before.config) << what;
        EXPECT_EQ(now.seed, before.seed) << what;
        EXPECT_EQ(now.password, before.password) << what;
        EXPECT_TRUE(import_exists()) << what << ": a refused import stays";
    }

    test_support::temp_dir tmp_{"mg-hostile"};
    pwd::config_files files_;
    time_t now_ = 0;
    recording_changer changer_;
    std::vector<std::string> sent_;
    pwd::url_ping_agent ping_{[this](const std::string& request) { sent_.push_back(request); },
                              [] { return std::string("UTC"); }};
};

const char kDigestFailed[] = "seedBase digest check failed";
const char kNotValid[] = "Failed to validate new configuration file!";

TEST_F(HostileInputTest, RefusedImportsLeaveThePreviousConfigurationInForce) {
    put_import(import_text(import_values()));
    auto agent = make_agent();
    ASSERT_FALSE(import_exists());
    agent.on_elapsed();
    ASSERT_EQ(changer_.changes.size(), 1u);
    const state before = snapshot(agent);

    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string binary(4096, '\0');
    for (auto& c : binary) c = static_cast<char>(byte(rng));
    import_values nul_name;
    nul_name.user = std::string("ali\0ce", 6);
    std::string hundred_thousand_keys;
    for (int i = 0; i < 100000; ++i) hundred_thousand_keys += "k=1\n";
    const std::string found = "INFO Found new configuration file '" + files_.reg_path + "'...";
    const std::string too_large = "Refusing new configuration file '" + files_.reg_path +
                                  "': is too large (more than 65536 bytes)";

    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty", "", {kDigestFailed, kNotValid}},
        {"binary", binary, {kDigestFailed, kNotValid}},
        {"only NUL bytes", std::string(1000, '\0'), {kDigestFailed, kNotValid}},
        {"a NUL inside a key",
         "seed" + std::string(1, '\0') + "Base=" + quoted("first base") +
             import_text(import_values()).substr(import_text(import_values()).find('\n')),
         {kDigestFailed, kNotValid}},
        {"a NUL inside the account name",
         import_text(nul_name),
         {"Invalid password target: the name holds a control character", kNotValid}},
        {"one byte beyond the size limit",
         padded(import_text(import_values()), pwd::kMaxImportFileSize + 1),
         {too_large}},
        {"a hundred thousand keys", hundred_thousand_keys, {too_large}},
    };
    for (const auto& c : cases) {
        put_import(c.text);
        const std::vector<std::string> lines = pass(agent);
        EXPECT_EQ(errors(), c.errors) << c.name;
        // Found first when it was read at all; never a line of a takeover.
        if (c.errors[0].rfind("Refusing", 0) != 0) {
            ASSERT_FALSE(lines.empty()) << c.name;
            EXPECT_EQ(lines[0], found) << c.name;
        }
        for (const auto& l : lines) {
            EXPECT_EQ(l.find("Saving new configuration"), std::string::npos) << c.name;
        }
        expect_unchanged(before, agent, c.name);
        EXPECT_EQ(changer_.changes.size(), 1u) << c.name << ": no password was set";
    }
    // The unknown key with its NUL is named, as every unknown key is.
    put_import(cases[3].text);
    pass(agent);
    const auto debugs = test_logger().messages("DEBUG");
    EXPECT_NE(std::find(debugs.begin(), debugs.end(),
                        "Ignoring unknown key (seed" + std::string(1, '\0') + "Base)."),
              debugs.end());
}

TEST_F(HostileInputTest, ImportsThatCarryOddBytesButValidDigestsAreTakenOver) {
    put_import(import_text(import_values()));
    auto agent = make_agent();
    ASSERT_FALSE(import_exists());

    // A file of exactly the largest size, and every key a file of that size can hold.
    import_values second;
    second.seed_base = "second base";
    std::string many_keys = import_text(second);
    size_t unknown = 0;
    while (many_keys.size() + 4 <= pwd::kMaxImportFileSize) {
        many_keys += "k=1\n";
        ++unknown;
    }
    many_keys = padded(many_keys.substr(0, many_keys.size() - 4), pwd::kMaxImportFileSize);
    --unknown;
    // NUL bytes where the parser looks for a key or ends an unquoted value, and inside
    // the seed base, which the digest covers byte for byte.
    import_values nul_base;
    nul_base.seed_base = std::string("nul\0base", 8);
    std::string nul_between;
    for (const char c : import_text(nul_base)) {
        nul_between += c;
        if (c == '\n') nul_between += std::string("\0\0", 2);
    }

    const struct {
        const char* name;
        std::string text;
        std::string seed_base;
    } cases[] = {
        {"exactly at the size limit", padded(import_text(second), pwd::kMaxImportFileSize),
         second.seed_base},
        {"the size limit full of keys", many_keys, second.seed_base},
        {"NUL bytes between the pairs and in the seed base", nul_between, nul_base.seed_base},
    };
    for (const auto& c : cases) {
        put_import(c.text);
        ASSERT_EQ(read_file(files_.reg_path).size(), c.text.size());
        const std::vector<std::string> lines = pass(agent);
        EXPECT_TRUE(errors().empty()) << c.name << ": " << test_logger().all_text().substr(0, 500);
        EXPECT_EQ(lines.back(), "INFO Changed password for user 'alice'.") << c.name;
        EXPECT_FALSE(import_exists()) << c.name;
        // The seed is derived from the whole seed base, NUL and all.
        std::string seed;
        ASSERT_TRUE(pwd::load_seed(seed, files_.seed_path));
        EXPECT_EQ(seed, pwd::compute_seed(c.seed_base, platform::get_host_name())) << c.name;
    }
    EXPECT_NE(pwd::compute_seed(nul_base.seed_base, "h"), pwd::compute_seed("nul", "h"));

    // The keys of the full file were each named once, and nothing else went wrong.
    put_import(many_keys);
    pass(agent);
    const auto debugs = test_logger().messages("DEBUG");
    EXPECT_EQ(
        static_cast<size_t>(std::count(debugs.begin(), debugs.end(), "Ignoring unknown key (k).")),
        unknown);
}

// A hundred thousand keys are more than a file of the largest size holds; the parser
// and validation, driven from memory, still take them in their stride.
TEST_F(HostileInputTest, AHundredThousandKeysInMemory) {
    import_values v;
    std::string text = import_text(v);
    for (int i = 0; i < 100000; ++i)
        text += i % 2 ? "adminUser=\"bob\"\n" : "unknown" + std::to_string(i) + "=1\n";
    text += "adminUser=\"carol\"\n";
    pwd::reg_file_parser_functor functor;
    test_logger().clear();
    pwd::parse_properties(text.cbegin(), text.cend(), functor);
    EXPECT_EQ(test_logger().messages("DEBUG").size(), 50000u);
    ASSERT_TRUE(functor.validate_and_transfer());
    EXPECT_EQ(functor.cfg.password_target, "carol");  // the last occurrence wins
}

// Character sets that are not UTF-8 are the management server's to send: the
// conversion ends each set at its first invalid byte, on both sides, so the import is
// taken over and the passwords draw from what comes before that byte.
TEST_F(HostileInputTest, CharacterSetsThatAreNotUtf8) {
    put_import(import_text(import_values()));
    auto agent = make_agent();
    import_values v;
    v.pattern = "1111111111222222222233333333334444";
    v.chars1 =
        "ab\xff"
        "cd";                      // an invalid byte in the middle
    v.chars2 = "\xc3";             // a sequence cut short: nothing is left
    v.chars3 = "xy\xed\xa0\x80z";  // an encoded surrogate
    put_import(import_text(v));
    pass(agent);
    EXPECT_TRUE(errors().empty()) << test_logger().all_text();
    EXPECT_FALSE(import_exists());
    ASSERT_FALSE(changer_.changes.empty());
    const std::string password = changer_.changes.back().second;
    ASSERT_EQ(password.size(), v.pattern.size());  // all ASCII: the table's and the sets'
    for (size_t i = 0; i < 10; ++i)
        EXPECT_TRUE(password[i] == 'a' || password[i] == 'b') << password;
    for (size_t i = 20; i < 30; ++i)
        EXPECT_TRUE(password[i] == 'x' || password[i] == 'y') << password;
    // The configuration file keeps the sets byte for byte, so a restart agrees.
    const pwd::configuration cfg = pwd::load_configuration(files_.config_path);
    EXPECT_EQ(cfg.pattern_chars_1, v.chars1);
    EXPECT_EQ(cfg.pattern_chars_2, v.chars2);
    EXPECT_EQ(cfg.pattern_chars_3, v.chars3);
    recording_changer other;
    pwd::password_agent restarted(ping_, other, files_, [this] { return now_; });
    EXPECT_EQ(restarted.compute_password(kToday, "alice"), password);
}

// The agent's own files cut short at every byte: start-up says which file and why, no
// password is set from a damaged file, and the damaged file is left for inspection.
TEST_F(HostileInputTest, AgentFilesCutShortAtEveryByte) {
    put_import(import_text(import_values()));
    { auto agent = make_agent(); }
    const std::string config = read_file(files_.config_path);
    const std::string seed = read_file(files_.seed_path);
    ASSERT_FALSE(config.empty());
    ASSERT_FALSE(seed.empty());

    for (size_t len = 0; len + 1 < config.size(); ++len) {
        unlink(files_.config_path.c_str());
        write_file(files_.config_path, config.substr(0, len));
        test_logger().clear();
        changer_.changes.clear();
        auto agent = make_agent();
        EXPECT_EQ(
            errors(),
            std::vector<std::string>{"Failed to load configuration file: " + files_.config_path +
                                     " invalid configuration file digest: " + files_.config_path})
            << len;
        EXPECT_EQ(agent.on_elapsed(), 5) << len;
        EXPECT_TRUE(changer_.changes.empty()) << len;
        EXPECT_EQ(read_file(files_.config_path), config.substr(0, len));
    }
    unlink(files_.config_path.c_str());
    write_file(files_.config_path, config);

    const std::string no_seed =
        "Failed to read password seed file, put the intial configuration file to: " +
        files_.reg_path;
    for (size_t len = 0; len + 1 < seed.size(); ++len) {
        unlink(files_.seed_path.c_str());
        write_file(files_.seed_path, seed.substr(0, len));
        ASSERT_EQ(chmod(files_.seed_path.c_str(), 0600), 0);
        test_logger().clear();
        changer_.changes.clear();
        auto agent = make_agent();
        EXPECT_EQ(agent.on_elapsed(), 60) << len;
        EXPECT_EQ(errors(), std::vector<std::string>{no_seed}) << len;
        EXPECT_TRUE(changer_.changes.empty()) << len;
        EXPECT_EQ(read_file(files_.seed_path), seed.substr(0, len));
    }
}

}  // namespace
