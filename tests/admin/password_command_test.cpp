// marrowgrange-admin password: the same passwords as the agent for given inputs, and
// the usage errors. Expected passwords were computed independently (see the
// derivation tests) with the test secrets written to a secrets file here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "test_files.h"
#include "test_support.h"

namespace {

class PasswordCommand : public ::testing::Test {
  protected:
    void SetUp() override { test_support::write_test_secrets_file(_secrets); }

    // Runs the command with the common options plus `extra`.
    std::string password(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--seed-base", "some secret text", "--host",
                                         "host1",       "--secrets",        _secrets};
        args.insert(args.end(), extra.begin(), extra.end());
        std::istringstream no_input;
        std::ostringstream out;
        EXPECT_EQ(admin::password_command(args, {no_input, out}), 0);
        return out.str();
    }

    test_support::temp_dir _dir{"mg-admin"};
    const std::string _secrets = _dir.file("secrets");
};

TEST_F(PasswordCommand, PrintsTheAgentsPassword) {
    struct known {
        std::vector<std::string> options;
        const char* output;
    };
    const known cases[] = {
        {{"--account", "alice", "--date", "2024-12-14", "--group"}, "obpe130hekwo9w\n"},
        {{"--account", "ALICE", "--date", "2024-12-14", "--group"}, "obpe130hekwo9w\n"},
        {{"--account", "alice", "--date", "2024-03-05", "--group"}, "ihcu091mofmu7q\n"},
        {{"--account", "alice", "--date", "2024-12-14"}, "oxso547haqwu4x\n"},
        {{"--account", "bob", "--date", "2024-12-14"}, "oxso547haqwu4x\n"},
        // Too short to be a pattern: the default takes its place, as on import.
        {{"--account", "alice", "--date", "2024-12-14", "--pattern", "ab"}, "oxso547haqwu4x\n"},
        {{"--account", "alice", "--date", "2024-12-14", "--pattern", "vccvdddcvccvdc"},
         "oxso547haqwu4x\n"},
        {{"--account", "alice", "--date", "2024-12-14", "--pattern", "vccv"}, "oxso\n"},
        {{"--account", "a", "--date", "2024-12-14", "--pattern", "123", "--chars1", "\xc3\xa4",
          "--chars2", "x", "--chars3", "\xe2\x82\xac"},
         "\xc3\xa4x\xe2\x82\xac\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        EXPECT_EQ(password(c.options), c.output);
    }
}

TEST_F(PasswordCommand, DefaultDateIsTodayLocalTime) {
    auto today = [] {
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char text[16];
        strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    const std::string before = today();
    const std::string printed = password({"--account", "alice"});
    const std::string after = today();
    EXPECT_TRUE(printed == password({"--account", "alice", "--date", before}) ||
                printed == password({"--account", "alice", "--date", after}));
}

TEST_F(PasswordCommand, LeapDaysFollowTheCalendar) {
    EXPECT_NE(password({"--account", "a", "--date", "2024-02-29"}), "");
    EXPECT_NE(password({"--account", "a", "--date", "2000-02-29"}), "");
    for (const char* date : {"2023-02-29", "1900-02-29"}) {
        std::istringstream no_input;
        std::ostringstream out;
        EXPECT_THROW(admin::password_command({"--seed-base", "s", "--host", "h", "--account", "a",
                                              "--secrets", _secrets, "--date", date},
                                             {no_input, out}),
                     admin::usage_error)
            << date;
    }
}

TEST_F(PasswordCommand, BadUsageExitsTwoWithOneLine) {
    const std::vector<std::vector<std::string>> bad = {
        {"--host", "h", "--account", "a"},
        {"--seed-base", "s", "--account", "a"},
        {"--seed-base", "s", "--host", "h"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024-13-01"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024-04-31"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024-01-00"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "0000-01-01"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024-1-05"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "24-01-05"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024/01/05"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "2024-01-05x"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--date", "+024-01-05"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--group", "yes"},
        {"--seed-base", "s", "--host", "h", "--account", "a", "--colour", "red"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full = {"password"};
        full.insert(full.end(), args.begin(), args.end());
        full.insert(full.end(), {"--secrets", _secrets});
        std::istringstream no_input;
        std::ostringstream out, err;
        EXPECT_EQ(admin::run_admin(full, no_input, out, err), 2);
        EXPECT_EQ(out.str(), "");
        const std::string text = err.str();
        EXPECT_EQ(text.rfind("marrowgrange-admin password: ", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
}

// The file form keeps the seed base out of the process list and must give the same
// password; only its first line counts, and a CR LF ending is not part of it.
TEST_F(PasswordCommand, SeedBaseFromFileMatchesTheOption) {
    const std::string file = _dir.file("seed-base");
    const std::vector<std::string> common = {"--host", "host1",      "--account", "alice",
                                             "--date", "2024-12-14", "--secrets", _secrets};
    for (const char* content :
         {"some secret text\n", "some secret text\r\nignored\n", "some secret text"}) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        std::vector<std::string> args = {"--seed-base-file", file};
        args.insert(args.end(), common.begin(), common.end());
        std::istringstream no_input;
        std::ostringstream out;
        EXPECT_EQ(admin::password_command(args, {no_input, out}), 0);
        EXPECT_EQ(out.str(), "oxso547haqwu4x\n");
    }

    // "-" reads the stream the tool is given as its standard input.
    {
        std::vector<std::string> args = {"--seed-base-file", "-"};
        args.insert(args.end(), common.begin(), common.end());
        std::istringstream in("some secret text\nignored\n");
        std::ostringstream out;
        EXPECT_EQ(admin::password_command(args, {in, out}), 0);
        EXPECT_EQ(out.str(), "oxso547haqwu4x\n");
    }

    struct bad_case {
        std::vector<std::string> seed_options;
        const char* content;
        int status;
    };
    // An empty seed base is accepted, as by the agent: see local_station_commands_test.
    const bad_case bad[] = {
        {{"--seed-base", "s", "--seed-base-file", file}, "s\n", 2},  // both forms
        {{"--seed-base-file", _dir.file("missing")}, "", 1},         // unreadable file
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(::testing::PrintToString(c.seed_options));
        std::ofstream(file) << c.content;
        std::vector<std::string> full = {"password"};
        full.insert(full.end(), c.seed_options.begin(), c.seed_options.end());
        full.insert(full.end(), common.begin(), common.end());
        std::istringstream no_input;
        std::ostringstream out, err;
        EXPECT_EQ(admin::run_admin(full, no_input, out, err), c.status);
        EXPECT_EQ(out.str(), "");
    }
    unlink(file.c_str());
}

TEST_F(PasswordCommand, UnreadableSecretsFail) {
    std::istringstream no_input;
    std::ostringstream out, err;
    EXPECT_EQ(admin::run_admin({"password", "--seed-base", "s", "--host", "h", "--account", "a",
                                "--secrets", _dir.file("missing")},
                               no_input, out, err),
              1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(_dir.file("missing")), std::string::npos) << err.str();
}

}  // namespace
