// The password agent's passes (when passwords are due, how an import file is taken
// over, what survives a failure) and the update cycle, driven through real files in a
// temporary directory, a recording password changer and a movable clock. Group
// members come from the fixed files under nss/ through nss_wrapper.
#include "agent/password_agent.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/password_change_exception.h"
#include "accounts/password_changer.h"
#include "config/configuration.h"
#include "crypto/compute_digest.h"
#include "crypto/hex_encode.h"
#include "crypto/md5.h"
#include "crypto/url_encode.h"
#include "nss_fixture.h"
#include "password/password_derivation.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "registration/url_ping_agent.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::test_logger;

// Records every change; names in fail_std throw the changer's own exception, names in
// fail_other throw something that is not a std::exception.
class recording_changer : public pwd::password_changer {
  public:
    void change_password(const std::string& username, const std::string& new_pwd) override {
        if (fail_std.count(username)) {
            throw pwd::password_change_exception("invalid user name: " + username);
        }
        if (fail_other.count(username)) throw 42;
        changes.emplace_back(username, new_pwd);
    }
    std::vector<std::pair<std::string, std::string>> changes;
    std::set<std::string> fail_std;
    std::set<std::string> fail_other;
};

// MD5(value || seedBaseSecret) in hexadecimal: what the management side writes.
std::string import_digest(const std::string& value) {
    hash::md5 md;
    md.update(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    md.update(pwd::kSeedBaseSecret.data(), pwd::kSeedBaseSecret.size());
    hash::md5::result r = md.finish();
    return hex_encode(r.value, sizeof(r.value));
}

struct import_values {
    std::string seed_base = "station-base-1";
    std::string pattern = "vccvdddcvccvdc";
    std::string target_mode = "USER";
    std::string user = "alice";
    std::string group;
    std::string interval = "300";
    std::string update_always = "false";
    std::string url = "https://mgmt.example/register?v=1";
};

time_t local_time(int day, int month, int year, int hour) {
    struct tm t = {};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return mktime(&t);
}

class PasswordAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::install_test_secrets();
        files_.reg_path = dir_ + "/import.reg";
        files_.seed_path = dir_ + "/seed";
        files_.config_path = dir_ + "/agent.conf";
        now_ = local_time(5, 3, 2024, 10);
        test_logger().clear();
    }

    void write_import(const import_values& v) {
        std::ofstream out(files_.reg_path);
        out << "seedBase=\"" << v.seed_base << "\"\n"
            << "seedBaseDigest=" << import_digest(v.seed_base) << "\n"
            << "pattern=\"" << v.pattern << "\"\n"
            << "patternDigest=" << import_digest(v.pattern) << "\n"
            << "patternChars1=\"\"\npatternChars2=\"\"\npatternChars3=\"\"\n"
            << "patternCharsDigest=" << import_digest("") << "\n"
            << "passwordTarget=" << v.target_mode
            << "\n"
            // Quoted: an empty unquoted value would take the next line as its value.
            << "adminUser=\"" << v.user << "\"\n"
            << "adminGroup=\"" << v.group << "\"\n"
            << "checkIntervalSeconds=" << v.interval << "\n"
            << "updateAlways=" << v.update_always << "\n"
            << "registrationUrl=" << v.url << "\n";
    }

    bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    pwd::password_agent make_agent() {
        return pwd::password_agent(ping_, changer_, files_, [this] { return now_; });
    }

    // The construction logged exactly one error: the configuration path and a reason.
    void expect_one_load_error() {
        const std::vector<std::string> errors = test_logger().messages("ERROR");
        ASSERT_EQ(errors.size(), 1u);
        const std::string prefix = "Failed to load configuration file: " + files_.config_path + " ";
        EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
        EXPECT_GT(errors[0].size(), prefix.size()) << errors[0];
    }

    // Leaves configuration and seed files behind, as a previous run of the agent would.
    void configure_through_import(const import_values& v) {
        write_import(v);
        recording_changer changer;
        pwd::password_agent agent(ping_, changer, files_, [this] { return now_; });
        ASSERT_FALSE(exists(files_.reg_path));
        test_logger().clear();
    }

    test_support::temp_dir tmp_{"mg-agent"};
    const std::string dir_ = tmp_.path();
    pwd::config_files files_;
    time_t now_ = 0;
    recording_changer changer_;
    std::vector<std::string> sent_;
    pwd::url_ping_agent ping_{[this](const std::string& request) { sent_.push_back(request); },
                              [] { return std::string("Europe/Berlin"); }};
};

// The date value is day*1000000 + month*10000 + year; it reaches the changer through
// the derivation, so compare against a cycle run explicitly for that date.
TEST_F(PasswordAgentTest, DerivesTodaysPasswordFromTheLocalDate) {
    struct date_case {
        int day, month, year;
        uint32_t value;
    };
    for (const date_case& c : {date_case{5, 3, 2024, 5032024u}, date_case{31, 12, 2024, 31122024u},
                               date_case{14, 12, 2024, 14122024u}}) {
        SCOPED_TRACE(c.value);
        configure_through_import(import_values());
        now_ = local_time(c.day, c.month, c.year, 23);
        auto agent = make_agent();
        agent.on_elapsed();
        ASSERT_EQ(changer_.changes.size(), 1u);
        EXPECT_EQ(changer_.changes[0].second, agent.compute_password(c.value, "alice"));
        EXPECT_NE(changer_.changes[0].second, agent.compute_password(c.value + 1000000u, "alice"));
        changer_.changes.clear();
    }
}

TEST_F(PasswordAgentTest, UnconfiguredAgentSaysSoOnceAndWaitsFiveSeconds) {
    auto agent = make_agent();
    expect_one_load_error();

    test_logger().clear();
    EXPECT_EQ(agent.on_elapsed(), 5);
    EXPECT_EQ(agent.on_elapsed(), 5);
    EXPECT_EQ(agent.on_elapsed(), 5);
    EXPECT_EQ(test_logger().messages("ERROR"),
              std::vector<std::string>{
                  "Password agent is not configured, put the intial configuration file to " +
                  files_.reg_path});
    EXPECT_TRUE(changer_.changes.empty());
    EXPECT_TRUE(ping_.get_url().empty());
}

TEST_F(PasswordAgentTest, ImportIsTakenOverInOnePassAndRunsTheCycle) {
    auto agent = make_agent();
    EXPECT_EQ(agent.on_elapsed(), 5);
    import_values v;
    write_import(v);
    test_logger().clear();

    EXPECT_EQ(agent.on_elapsed(), 300);

    const std::vector<std::string> expected_info = {
        "Found new configuration file '" + files_.reg_path + "'...",
        "Loaded new configuration from '" + files_.reg_path + "'...",
        "Saving new configuration to '" + files_.config_path + "'...",
        "Updating seed base...",
        "Configuration successfully updated.",
        "Changed password for user 'alice'.",
    };
    EXPECT_EQ(test_logger().messages("INFO"), expected_info);
    EXPECT_TRUE(test_logger().messages("ERROR").empty());
    EXPECT_FALSE(exists(files_.reg_path));

    const std::string host = platform::get_host_name();
    pwd::configuration cfg = pwd::load_configuration(files_.config_path);
    EXPECT_EQ(cfg.password_target, "alice");
    EXPECT_EQ(cfg.update_interval, 300);
    EXPECT_FALSE(cfg.update_always);
    EXPECT_EQ(cfg.registration_url, v.url);
    std::string seed;
    ASSERT_TRUE(pwd::load_seed(seed, files_.seed_path));
    EXPECT_EQ(seed, pwd::compute_seed(v.seed_base, host));

    ASSERT_EQ(changer_.changes.size(), 1u);
    EXPECT_EQ(changer_.changes[0].first, "alice");
    EXPECT_EQ(test_logger().all_text().find(changer_.changes[0].second), std::string::npos);
}

TEST_F(PasswordAgentTest, CycleRunsOncePerDayUnlessUpdateAlways) {
    configure_through_import(import_values());
    auto agent = make_agent();
    EXPECT_EQ(agent.on_elapsed(), 300);  // first pass after start: due
    EXPECT_EQ(changer_.changes.size(), 1u);
    now_ += 3600;
    agent.on_elapsed();
    agent.on_elapsed();
    EXPECT_EQ(changer_.changes.size(), 1u);  // same day: nothing
    now_ = local_time(6, 3, 2024, 0) + 30;
    agent.on_elapsed();
    agent.on_elapsed();
    EXPECT_EQ(changer_.changes.size(), 2u);  // after midnight: once
    EXPECT_NE(changer_.changes[0].second, changer_.changes[1].second);

    import_values always;
    always.update_always = "true";
    configure_through_import(always);
    changer_.changes.clear();
    auto eager = make_agent();
    eager.on_elapsed();
    eager.on_elapsed();
    eager.on_elapsed();
    ASSERT_EQ(changer_.changes.size(), 3u);
    EXPECT_EQ(changer_.changes[1].second, changer_.changes[2].second);
}

TEST_F(PasswordAgentTest, ImportWhileActiveRunsTheCycleTheSameDay) {
    configure_through_import(import_values());
    auto agent = make_agent();
    agent.on_elapsed();
    ASSERT_EQ(changer_.changes.size(), 1u);

    import_values v;
    v.seed_base = "station-base-2";
    write_import(v);
    agent.on_elapsed();
    ASSERT_EQ(changer_.changes.size(), 2u);
    EXPECT_NE(changer_.changes[0].second, changer_.changes[1].second);  // new seed
    EXPECT_FALSE(exists(files_.reg_path));
}

// A configuration file that cannot be written leaves the import file for the next try,
// whether the import happens during construction or in a pass.
TEST_F(PasswordAgentTest, FailedImportKeepsTheImportFile) {
    files_.config_path = dir_ + "/no-such-dir/agent.conf";
    write_import(import_values());
    auto agent = make_agent();
    expect_one_load_error();
    EXPECT_TRUE(exists(files_.reg_path));

    test_logger().clear();
    EXPECT_EQ(agent.on_elapsed(), 5);
    const std::vector<std::string> errors = test_logger().messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Password update failed (", 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].substr(errors[0].size() - 2), ")!");
    EXPECT_TRUE(exists(files_.reg_path));
    EXPECT_TRUE(changer_.changes.empty());
    EXPECT_TRUE(ping_.get_url().empty());  // the failed pass configures nothing
}

TEST_F(PasswordAgentTest, ConfiguredWithoutSeedComplainsEveryPass) {
    configure_through_import(import_values());
    ASSERT_EQ(unlink(files_.seed_path.c_str()), 0);
    auto agent = make_agent();
    test_logger().clear();
    EXPECT_EQ(agent.on_elapsed(), 300);
    EXPECT_EQ(agent.on_elapsed(), 300);
    const std::string line =
        "Failed to read password seed file, put the intial configuration file to: " +
        files_.reg_path;
    EXPECT_EQ(test_logger().messages("ERROR"), (std::vector<std::string>{line, line}));
    EXPECT_TRUE(changer_.changes.empty());
}

TEST_F(PasswordAgentTest, MissingGroupFailsThePassAndIsRetried) {
    import_values v;
    v.target_mode = "GROUP";
    v.group = "mgnosuchgroup";
    configure_through_import(v);
    auto agent = make_agent();
    agent.on_elapsed();
    agent.on_elapsed();
    std::vector<std::string> errors = test_logger().messages("ERROR");
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors) {
        EXPECT_EQ(e.rfind("Password update failed (unable to list group (mgnosuchgroup)", 0), 0u)
            << e;
        EXPECT_EQ(e.substr(e.size() - 2), ")!");
    }
    for (const std::string& d : test_logger().messages("DEBUG")) {
        EXPECT_EQ(d.find("loaded users from group="), std::string::npos);
    }
    EXPECT_TRUE(changer_.changes.empty());
}

TEST_F(PasswordAgentTest, RegistrationAgentGetsUrlSeedAndHostName) {
    import_values v;
    configure_through_import(v);
    auto agent = make_agent();
    // Construction configures the registration agent before the seed file is read.
    EXPECT_EQ(ping_.on_elapsed(), 5);
    EXPECT_TRUE(sent_.empty());

    agent.on_elapsed();
    EXPECT_EQ(ping_.on_elapsed(), 3600);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string host = platform::get_host_name();
    const std::string prefix =
        v.url + "&stationName=" + str::url_encode(host) + "&timezone=Europe%2FBerlin&nonce=";
    ASSERT_EQ(sent_[0].rfind(prefix, 0), 0u) << sent_[0];
    const std::string nonce = sent_[0].substr(prefix.size(), 32);
    const std::string seed = pwd::compute_seed(v.seed_base, host);
    std::vector<uint8_t> digest = pwd::compute_digest(nonce, seed);
    EXPECT_EQ(sent_[0].substr(prefix.size() + 32), "&digest=" + hex_encode(digest.data(), 16));
}

// The key's formula has its own oracle test; here only that the agent hands the
// derivation its target mode, the station seed of its seed file and the date.
TEST_F(PasswordAgentTest, PasswordSeedGetsTheModeTheSeedAndTheDate) {
    struct seed_case {
        const char* mode;
        const char* group;
        bool is_group;
    };
    for (const seed_case& c :
         {seed_case{"USER", "", false}, seed_case{"GROUP", "mgadmins", true}}) {
        SCOPED_TRACE(c.mode);
        import_values v;
        v.target_mode = c.mode;
        v.group = c.group;
        configure_through_import(v);
        auto agent = make_agent();
        const std::string seed = pwd::compute_seed(v.seed_base, platform::get_host_name());
        for (uint32_t date : {5032024u, 31122024u}) {
            SCOPED_TRACE(date);
            const std::vector<uint8_t> key = agent.compute_password_seed(date, "carol");
            EXPECT_EQ(key, pwd::derive_password_seed(seed, c.is_group, date, "carol"));
            EXPECT_NE(key, pwd::derive_password_seed(seed, !c.is_group, date, "carol"))
                << "the other mode gives the same key: the case shows nothing";
        }
    }
}

// nss_wrapper's own switch; found only when the library is preloaded.
bool nss_wrapper_active() {
    using probe = bool (*)();
    auto enabled = reinterpret_cast<probe>(dlsym(RTLD_DEFAULT, "nss_wrapper_enabled"));
    return enabled != nullptr && enabled();
}

// The cycle itself, with the target group listing three members.
class UpdateCycleTest : public PasswordAgentTest {
  protected:
    void SetUp() override {
        if (!nss_wrapper_active()) {
            GTEST_SKIP() << "libnss_wrapper.so is not preloaded (run the test through ctest, "
                            "which sets LD_PRELOAD)";
        }
        PasswordAgentTest::SetUp();
    }
    void configure_group(const std::string& group) {
        import_values v;
        v.target_mode = "GROUP";
        v.group = group;
        configure_through_import(v);
    }
    const uint32_t kDate = 5032024u;
};

TEST_F(UpdateCycleTest, OneFailingMemberDoesNotStopTheOthers) {
    struct failure_case {
        const char* name;
        bool std_exception;
        std::string expected_error;
    };
    for (const failure_case& c :
         {failure_case{"changer exception", true,
                       "Failed to change password for 'x' (invalid user name: x)!"},
          failure_case{"foreign exception", false,
                       "Failed to change password for 'x' (uknown error)!"}}) {
        SCOPED_TRACE(c.name);
        configure_group("mgadmins");
        recording_changer changer;
        (c.std_exception ? changer.fail_std : changer.fail_other).insert("x");
        pwd::password_agent agent(ping_, changer, files_, [this] { return now_; });
        test_logger().clear();

        agent.update_password(kDate);

        EXPECT_EQ(test_logger().messages("INFO"),
                  (std::vector<std::string>{"Changed password for user 'alice'.",
                                            "Changed password for user 'carol'."}));
        EXPECT_EQ(test_logger().messages("ERROR"), std::vector<std::string>{c.expected_error});
        std::vector<std::string> debug = test_logger().messages("DEBUG");
        EXPECT_NE(std::find(debug.begin(), debug.end(), "loaded users from group=mgadmins count=3"),
                  debug.end());
        ASSERT_EQ(changer.changes.size(), 2u);
        EXPECT_EQ(changer.changes[0].first, "alice");
        EXPECT_EQ(changer.changes[1].first, "carol");
        // Group mode: every member has a password of its own, and none is logged.
        EXPECT_NE(changer.changes[0].second, changer.changes[1].second);
        for (const auto& change : changer.changes) {
            EXPECT_EQ(change.second, agent.compute_password(kDate, change.first));
            EXPECT_EQ(test_logger().all_text().find(change.second), std::string::npos);
        }
    }
}

TEST_F(UpdateCycleTest, EmptyGroupCompletesWithoutChanges) {
    configure_group("mgempty");
    auto agent = make_agent();
    test_logger().clear();
    agent.update_password(kDate);
    std::vector<std::string> debug = test_logger().messages("DEBUG");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "loaded users from group=mgempty count=0"),
              debug.end());
    EXPECT_TRUE(changer_.changes.empty());
    EXPECT_TRUE(test_logger().messages("ERROR").empty());
}

TEST_F(UpdateCycleTest, SingleTargetIsTheOnlyAccountTouched) {
    configure_through_import(import_values());
    auto agent = make_agent();
    test_logger().clear();
    agent.update_password(kDate);
    std::vector<std::string> debug = test_logger().messages("DEBUG");
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0], "single user target username=alice");
    ASSERT_EQ(changer_.changes.size(), 1u);
    EXPECT_EQ(changer_.changes[0].first, "alice");
    EXPECT_EQ(test_logger().messages("INFO"),
              std::vector<std::string>{"Changed password for user 'alice'."});
    EXPECT_EQ(test_logger().all_text().find(changer_.changes[0].second), std::string::npos);
}

}  // namespace

namespace {

// A failed member is retried at most once an hour on the same day, alone and with the
// usual lines, until it succeeds; the date change runs the whole cycle again.
TEST_F(UpdateCycleTest, FailedMembersAreRetriedHourlyUntilTheySucceed) {
    configure_group("mgadmins");
    changer_.fail_std.insert("x");
    auto agent = make_agent();
    agent.on_elapsed();
    ASSERT_EQ(changer_.changes.size(), 2u);  // alice and carol; x failed
    const std::string failed = "Failed to change password for 'x' (invalid user name: x)!";

    test_logger().clear();
    now_ += pwd::password_agent::kRetryInterval - 1;
    agent.on_elapsed();  // within the hour: nothing
    EXPECT_EQ(changer_.changes.size(), 2u);
    EXPECT_TRUE(test_logger().messages("ERROR").empty());

    now_ += 1;
    agent.on_elapsed();  // an hour on: x alone, still failing
    EXPECT_EQ(changer_.changes.size(), 2u);
    EXPECT_EQ(test_logger().messages("ERROR"), std::vector<std::string>{failed});

    changer_.fail_std.clear();
    test_logger().clear();
    now_ += pwd::password_agent::kRetryInterval;
    agent.on_elapsed();  // x succeeds now, and only x is touched
    ASSERT_EQ(changer_.changes.size(), 3u);
    EXPECT_EQ(changer_.changes[2].first, "x");
    EXPECT_EQ(changer_.changes[2].second, agent.compute_password(kDate, "x"));
    EXPECT_EQ(test_logger().messages("INFO"),
              std::vector<std::string>{"Changed password for user 'x'."});

    now_ += 2 * pwd::password_agent::kRetryInterval;
    agent.on_elapsed();  // nothing failed any more: nothing to retry
    EXPECT_EQ(changer_.changes.size(), 3u);
}

// A new import dropped while the previous one is applied is not deleted unread.
platform::atomic_write_step g_replace_at = platform::atomic_write_rename;
std::string g_replace_path;
int replace_import_during_write(platform::atomic_write_step step) {
    if (step == g_replace_at && !g_replace_path.empty()) {
        const std::string fresh = g_replace_path + ".new";
        std::ifstream in(g_replace_path);
        std::ofstream(fresh) << in.rdbuf() << "# a newer import\n";
        rename(fresh.c_str(), g_replace_path.c_str());
        g_replace_path.clear();
    }
    return 0;
}

TEST_F(PasswordAgentTest, ImportReplacedWhileAppliedIsKeptForTheNextPass) {
    configure_through_import(import_values());
    auto agent = make_agent();
    agent.on_elapsed();
    import_values second;
    second.user = "bob";
    write_import(second);
    g_replace_path = files_.reg_path;
    platform::set_atomic_write_fault_hook(replace_import_during_write);
    agent.on_elapsed();
    platform::set_atomic_write_fault_hook(nullptr);
    ASSERT_TRUE(g_replace_path.empty()) << "the hook never ran";
    EXPECT_TRUE(exists(files_.reg_path));  // the newer file is still there

    test_logger().clear();
    agent.on_elapsed();  // and is taken over at the next pass
    EXPECT_FALSE(exists(files_.reg_path));
    EXPECT_EQ(test_logger().messages("INFO").back(), "Changed password for user 'bob'.");
}

// A seed file that cannot be written fails the import as a whole: the previous
// configuration and seed stay in force and the import file stays for the next pass.
int g_renames = 0;
int fail_second_rename(platform::atomic_write_step step) {
    return step == platform::atomic_write_rename && ++g_renames == 2 ? EIO : 0;
}

TEST_F(PasswordAgentTest, FailedSeedWriteLeavesThePreviousConfigurationInForce) {
    configure_through_import(import_values());
    auto agent = make_agent();
    agent.on_elapsed();
    const std::string before = changer_.changes.back().second;
    import_values other;
    other.seed_base = "another base";
    other.url = "https://other.example/register";
    write_import(other);

    g_renames = 0;
    platform::set_atomic_write_fault_hook(fail_second_rename);  // config renames, seed fails
    agent.on_elapsed();
    platform::set_atomic_write_fault_hook(nullptr);
    EXPECT_TRUE(exists(files_.reg_path));
    EXPECT_EQ(ping_.get_url().rfind("https://mgmt.example/register?v=1&", 0), 0u)
        << ping_.get_url();
    EXPECT_EQ(agent.compute_password(5032024u, "alice"), before);
}

// Temporary files a killed agent left beside its files go at the next start; other
// files stay.
TEST_F(PasswordAgentTest, StaleTemporariesAreRemovedAtStart) {
    const std::string stale_seed = files_.seed_path + ".tmp.123.1.0.99";
    const std::string stale_config = files_.config_path + ".tmp.9.9.9.9";
    const std::string other = files_.seed_path + ".bak";
    for (const std::string& p : {stale_seed, stale_config, other}) std::ofstream(p) << "x";
    auto agent = make_agent();
    EXPECT_FALSE(exists(stale_seed));
    EXPECT_FALSE(exists(stale_config));
    EXPECT_TRUE(exists(other));
}

// A writer of the import file killed before its rename leaves its temporary file, with
// a seed base inside: it goes at the next start, while one still being written stays.
TEST_F(PasswordAgentTest, AbandonedImportTemporariesAreRemovedAtStart) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string abandoned = files_.reg_path + ".tmp." + std::to_string(ended) + ".1.0.42";
    const std::string writing = files_.reg_path + ".tmp." + std::to_string(getpid()) + ".1.0.42";
    for (const std::string& p : {abandoned, writing}) std::ofstream(p) << "seedBase=secret\n";
    auto agent = make_agent();
    EXPECT_FALSE(exists(abandoned));
    EXPECT_TRUE(exists(writing));
}

}  // namespace
