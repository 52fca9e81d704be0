// marrowgrange-admin import-file: whatever the administrator types comes back out
// of the agent's own import exactly, and bad usage is refused with status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "config/configuration.h"
#include "config/reg_file_parser.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::temp_dir;
using test_support::write_file;

// Each test gets its own temp_dir, so the secrets file, the import file and any seed-base file
// never leak between tests.
class ImportFileCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test secrets, so the process-wide secrets stay as every other test
        // expects after the command installs them.
        test_support::write_test_secrets_file(secrets_path());
        test_support::install_test_secrets();
    }
    std::string secrets_path() const { return dir.file("secrets"); }
    std::string import_path() const { return dir.file("marrowgrange-agent.properties"); }

    // Runs the command, writes its standard output as an import file, imports it.
    bool round_trip(std::vector<std::string> args, pwd::reg_configuration& cfg) {
        // Every round trip points the command at the fixture's secrets file; the command is called
        // directly, without the 'import-file' word that run adds.
        args.insert(args.end(), {"--secrets", secrets_path()});
        std::istringstream no_input;
        std::ostringstream out, err;
        // EXPECT rather than ASSERT because gtest's fatal assertions work only in functions
        // returning void; after a failed status the import still runs, and its result goes back to
        // the caller's ASSERT_TRUE.
        EXPECT_EQ(admin::import_file_command(args, {no_input, out, err}), 0);
        write_file(import_path(), out.str());
        return pwd::load_reg_configuration(cfg, import_path());
    }

    // Goes through run_admin with the subcommand name put first; standard output is dropped and
    // only the status and, on request, standard error come back.
    int run(std::vector<std::string> args, std::string* err_text = nullptr) {
        args.insert(args.begin(), "import-file");
        std::istringstream no_input;
        std::ostringstream out, err;
        const int status = admin::run_admin(args, no_input, out, err);
        if (err_text != nullptr) *err_text = err.str();
        return status;
    }

    temp_dir dir;
};

TEST_F(ImportFileCommandTest, EveryValueReadsBackExactly) {
    // Each value holds something a line-based file could mangle: quotes, a trailing backslash, a
    // leading '#', inner blanks, tab and CR, multi-byte UTF-8, or extra '=' signs.
    const std::vector<std::string> values = {
        "plain",
        "with \"quotes\" inside",
        "back\\slash\\",
        "\\\"",
        "# not a comment",
        "inner  blanks\tand\rCR",
        "non-ASCII \xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91",
        "key=value=more",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        pwd::reg_configuration cfg;
        // A name may hold no control character; the other values may.
        const std::string user = pwd::account_name_problem(v) ? "admin" : v;
        ASSERT_TRUE(round_trip({"--user", user, "--seed-base", v, "--pattern", "x" + v, "--chars1",
                                v, "--chars2", v, "--chars3", v, "--url", v},
                               cfg));
        EXPECT_EQ(cfg.seed_base, v);
        EXPECT_EQ(cfg.pattern, "x" + v);
        EXPECT_EQ(cfg.pattern_chars_1, v);
        EXPECT_EQ(cfg.pattern_chars_2, v);
        EXPECT_EQ(cfg.pattern_chars_3, v);
        EXPECT_EQ(cfg.registration_url, v);
        EXPECT_EQ(cfg.password_target, user);
        EXPECT_FALSE(cfg.is_group);
    }
}

TEST_F(ImportFileCommandTest, DefaultsAndOptions) {
    pwd::reg_configuration cfg;
    // Without the optional flags the file holds the default pattern, an interval of 60,
    // update_always off and no registration URL.
    ASSERT_TRUE(round_trip({"--user", "admin", "--seed-base", "s"}, cfg));
    EXPECT_EQ(cfg.pattern, "vccvdddcvccvdc");
    EXPECT_EQ(cfg.update_interval, 60);
    EXPECT_FALSE(cfg.update_always);
    EXPECT_EQ(cfg.registration_url, "");

    // The same cfg is loaded again, so each checked field must be overwritten by the second
    // import: --group sets is_group and the target, and the interval and update_always take the
    // given values.
    ASSERT_TRUE(round_trip(
        {"--group", "wheel", "--seed-base", "s", "--interval", "300", "--update-always"}, cfg));
    EXPECT_TRUE(cfg.is_group);
    EXPECT_EQ(cfg.password_target, "wheel");
    EXPECT_EQ(cfg.update_interval, 300);
    EXPECT_TRUE(cfg.update_always);
}

TEST_F(ImportFileCommandTest, SeedBaseFromFileReadsBackLikeTheOption) {
    // The file's first line is taken as it stands, leading blanks and quotes included; the line
    // break and the second line are dropped.
    write_file(dir.file("seed-base"), "  seed base with blanks \"and quotes\"\nsecond line\n");
    pwd::reg_configuration cfg;
    ASSERT_TRUE(round_trip({"--user", "admin", "--seed-base-file", dir.file("seed-base")}, cfg));
    EXPECT_EQ(cfg.seed_base, "  seed base with blanks \"and quotes\"");

    std::string err;
    // Giving both --seed-base and --seed-base-file is a usage error, status 2.
    EXPECT_EQ(run({"--user", "a", "--seed-base", "s", "--seed-base-file", dir.file("seed-base"),
                   "--secrets", secrets_path()},
                  &err),
              2)
        << err;
}

TEST_F(ImportFileCommandTest, OutputFileIsOwnerOnlyAndImportable) {
    // With a zero umask the 0600 mode cannot come from the umask, so it must come from the
    // command; the file already exists with other content, so --output has to replace it.
    test_support::scoped_umask mask(0);
    write_file(import_path(), "old");
    std::istringstream no_input;
    std::ostringstream out, err;
    ASSERT_EQ(admin::import_file_command({"--user", "admin", "--seed-base", "s", "--secrets",
                                          secrets_path(), "--output", import_path()},
                                         {no_input, out, err}),
              0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(test_support::file_mode(import_path()), 0600u);
    pwd::reg_configuration cfg;
    EXPECT_TRUE(pwd::load_reg_configuration(cfg, import_path()));
    EXPECT_EQ(cfg.password_target, "admin");
}

TEST_F(ImportFileCommandTest, BadUsageExitsWithStatus2) {
    // No target, both --user and --group, no seed base, an empty user or seed base, intervals of
    // 0, negative, signed, with a unit or one past the largest int, an unknown option, an option
    // missing its value and a stray argument: each gives status 2 and exactly one line on standard
    // error.
    const std::vector<std::vector<std::string> > cases = {
        {"--seed-base", "s"},
        {"--user", "a", "--group", "b", "--seed-base", "s"},
        {"--user", "a"},
        {"--user", "", "--seed-base", "s"},
        {"--user", "a", "--seed-base", ""},
        {"--user", "a", "--seed-base", "s", "--interval", "0"},
        {"--user", "a", "--seed-base", "s", "--interval", "-5"},
        {"--user", "a", "--seed-base", "s", "--interval", "+5"},
        {"--user", "a", "--seed-base", "s", "--interval", "15min"},
        {"--user", "a", "--seed-base", "s", "--interval", "2147483648"},
        {"--user", "a", "--seed-base", "s", "--colour", "blue"},
        {"--user", "a", "--seed-base"},
        {"--user", "a", "--seed-base", "s", "stray"},
    };
    for (const auto& args : cases) {
        std::string err;
        std::vector<std::string> with_secrets = args;
        EXPECT_EQ(run(with_secrets, &err), 2) << ::testing::PrintToString(args);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(ImportFileCommandTest, LargestIntervalIsAccepted) {
    pwd::reg_configuration cfg;
    // 2147483647 is the largest int, one below the interval refused above, so it is the highest
    // interval accepted.
    ASSERT_TRUE(round_trip({"--user", "a", "--seed-base", "s", "--interval", "2147483647"}, cfg));
    EXPECT_EQ(cfg.update_interval, 2147483647);
}

// A missing secrets file is a runtime failure, status 1 rather than 2; the message names the file,
// not the options.
TEST_F(ImportFileCommandTest, UnusableSecretsFileFailsWithStatus1) {
    std::string err;
    EXPECT_EQ(run({"--user", "a", "--seed-base", "s", "--secrets", dir.file("absent")}, &err), 1);
    EXPECT_NE(err.find(dir.file("absent")), std::string::npos) << err;
    EXPECT_EQ(err.find("--seed-base"), std::string::npos);
}

}  // namespace

// What the agent's configuration file cannot hold, or no account name can be, is
// refused before anything is written; the seed base, never stored there, may hold it.
TEST_F(ImportFileCommandTest, RefusesValuesTheAgentWouldRefuse) {
    // Each case puts something into one option: a leading blank, a trailing blank, a trailing line
    // break or CR, an escape character in a name, a line break in a group, or a 5000-character
    // name; the error must name that option.
    const struct {
        std::vector<std::string> args;
        const char* option;
    } cases[] = {
        {{"--user", "admin", "--chars1", " !@#"}, "--chars1"},
        {{"--user", "admin", "--url", "https://server.example/r "}, "--url"},
        {{"--user", "admin", "--pattern", "vcv\n"}, "--pattern"},
        {{"--user", "admin", "--chars3", "ab\r"}, "--chars3"},
        {{"--user", "ad\x1b[2Kmin"}, "--user"},
        {{"--group", "wheel\nforged"}, "--group"},
        {{"--user", std::string(5000, 'a')}, "--user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seed-base", "s", "--secrets", secrets_path()});
        std::string err;
        EXPECT_EQ(run(args, &err), 2);
        EXPECT_NE(err.find(c.option), std::string::npos) << err;
    }
    pwd::reg_configuration cfg;
    // The seed base, with outer blanks and a line break, is accepted and read back unchanged.
    EXPECT_TRUE(round_trip({"--user", "admin", "--seed-base", "  blanks  and\nline  "}, cfg));
    EXPECT_EQ(cfg.seed_base, "  blanks  and\nline  ");
}
