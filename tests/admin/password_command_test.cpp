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

// Each test gets a temporary directory with a secrets file written into it. password calls
// password_command directly, without the leading word password that run_admin takes.
class PasswordCommand : public ::testing::Test {
  protected:
    void SetUp() override { test_support::write_test_secrets_file(_secrets); }

    // Runs the command with the common options plus `extra`.
    std::string password(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--seed-base", "some secret text", "--host",
                                         "host1",       "--secrets",        _secrets};
        args.insert(args.end(), extra.begin(), extra.end());
        std::istringstream no_input;
        std::ostringstream out, err;
        // This uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that
        // returns a value; a non-zero status still marks the test as failed.
        EXPECT_EQ(admin::password_command(args, {no_input, out, err}), 0);
        return out.str();
    }

    test_support::temp_dir _dir{"mg-admin"};
    // This is initialised from _dir, so _dir must stay declared above it, since members are built
    // in declaration order.
    const std::string _secrets = _dir.file("secrets");
};

TEST_F(PasswordCommand, PrintsTheAgentsPassword) {
    struct known {
        std::vector<std::string> options;
        const char* output;
    };
    // In group mode, ALICE and alice print the same password, while the date changes it. In user
    // mode, alice, bob, no --pattern, "ab" and vccvdddcvccvdc all print oxso547haqwu4x. The
    // pattern vccv prints just its first four characters. The pattern 123 with one-character sets
    // prints set 1, set 2 and set 3 in order, each multi-byte character counting as one.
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
    // The date is taken before and after the run, so a run that crosses midnight still matches one
    // of the two.
    auto today = [] {
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        // 16 bytes hold the 10-character YYYY-MM-DD and its terminating NUL.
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
    // 2024 is divisible by 4 and 2000 by 400, so both have a 29 February; 2023 is not a leap year,
    // and 1900 is a century year not divisible by 400.
    EXPECT_NE(password({"--account", "a", "--date", "2024-02-29"}), "");
    EXPECT_NE(password({"--account", "a", "--date", "2000-02-29"}), "");
    for (const char* date : {"2023-02-29", "1900-02-29"}) {
        std::istringstream no_input;
        std::ostringstream out, err;
        // Called directly, password_command throws usage_error for such a date; through run_admin
        // the same kind of date gives status 2, as BadUsageExitsTwoWithOneLine shows.
        EXPECT_THROW(admin::password_command({"--seed-base", "s", "--host", "h", "--account", "a",
                                              "--secrets", _secrets, "--date", date},
                                             {no_input, out, err}),
                     admin::usage_error)
            << date;
    }
}

TEST_F(PasswordCommand, BadUsageExitsTwoWithOneLine) {
    // In order: no seed base, no host and no account; month 13, 31 April, day 0 and year 0; a
    // one-digit month, a two-digit year, slashes, trailing text and a sign; a value after the flag
    // --group; and an unknown option.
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
        // --secrets goes last and names a readable file, so the secrets are never the reason for
        // the failure.
        full.insert(full.end(), {"--secrets", _secrets});
        std::istringstream no_input;
        std::ostringstream out, err;
        EXPECT_EQ(admin::run_admin(full, no_input, out, err), 2);
        EXPECT_EQ(out.str(), "");
        const std::string text = err.str();
        // rfind from position 0 can only match at the start, so this checks that the error begins
        // with the prefix.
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
        // Each temporary stream truncates the file, so every content replaces the previous one.
        std::ofstream(file) << content;
        std::vector<std::string> args = {"--seed-base-file", file};
        args.insert(args.end(), common.begin(), common.end());
        std::istringstream no_input;
        std::ostringstream out, err;
        EXPECT_EQ(admin::password_command(args, {no_input, out, err}), 0);
        EXPECT_EQ(out.str(), "oxso547haqwu4x\n");
    }

    // "-" reads the stream the tool is given as its standard input.
    {
        std::vector<std::string> args = {"--seed-base-file", "-"};
        args.insert(args.end(), common.begin(), common.end());
        std::istringstream in("some secret text\nignored\n");
        std::ostringstream out, err;
        EXPECT_EQ(admin::password_command(args, {in, out, err}), 0);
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
        // The content always goes to the same file; in the missing-file case the options name
        // another path, so that content is never read.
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
    // The secrets path does not exist: the result is status 1, and the error names that path.
    EXPECT_EQ(admin::run_admin({"password", "--seed-base", "s", "--host", "h", "--account", "a",
                                "--secrets", _dir.file("missing")},
                               no_input, out, err),
              1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(_dir.file("missing")), std::string::npos) << err.str();
}

// ---- batch mode ---------------------------------------------------------------------

struct batch_result {
    int status;
    std::string out, err;
};

// Runs the tool with input as its standard input and returns the status and both streams.
batch_result run_tool(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = admin::run_admin(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Every line of a batch prints exactly what the single form prints for its host,
// account and date: across hosts (the station seed changes), letter case, leap days,
// 7- and 8-digit date values, group mode and non-ASCII character sets.
TEST_F(PasswordCommand, BatchPrintsWhatTheSingleFormPrintsForEachLine) {
    // The settings are user mode, group mode, group mode with a long pattern and non-ASCII
    // character sets, and a pattern holding a backslash with a non-ASCII set 2.
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"--group"},
        {"--group", "--pattern",
         "vccvdddcvccvdc123321aAlLuUZzVCnns\\1sdd123vcv321ZZzz11223344dvcvd", "--chars1",
         "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "--chars2", "\xe2\x82\xac\xc2\xa3x", "--chars3",
         "^aeiouy"},
        {"--pattern", "1\\d22", "--chars2", "\xe6\x97\xa5\xf0\x9f\x94\x91"},
    };
    // The requests vary the host, the letter case of the account, leap days including 2000 and
    // 2400, the last day of a year, and a non-ASCII host name.
    const std::vector<std::vector<std::string>> requests = {
        {"host1", "alice", "2024-02-29"}, {"host1", "ALICE", "2024-02-29"},
        {"host1", "bob", "2024-03-05"},   {"host2", "alice", "2000-02-29"},
        {"host1", "alice", "2024-12-31"}, {"ws-\xc3\xa4", "Administrator", "2026-01-09"},
        {"host2", "alice", "2400-02-29"},
    };
    for (const auto& extra : settings) {
        SCOPED_TRACE(::testing::PrintToString(extra));
        std::vector<std::string> common = {"password", "--seed-base", "some secret text",
                                           "--secrets", _secrets};
        common.insert(common.end(), extra.begin(), extra.end());

        std::string batch, expected;
        for (const auto& r : requests) {
            // A batch line is host, account and date separated by tabs and ended by a line feed.
            batch += r[0] + "\t" + r[1] + "\t" + r[2] + "\n";
            std::vector<std::string> single = common;
            single.insert(single.end(), {"--host", r[0], "--account", r[1], "--date", r[2]});
            // The expected batch output is the outputs of the single runs joined in request order.
            const batch_result one = run_tool(single);
            ASSERT_EQ(one.status, 0) << one.err;
            expected += one.out;
        }

        std::vector<std::string> from_stdin = common;
        from_stdin.insert(from_stdin.end(), {"--batch", "-"});
        const batch_result all = run_tool(from_stdin, batch);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(all.out, expected);

        // A file gives the same; its last line may lack the line feed.
        const std::string file = _dir.file("requests");
        std::ofstream(file) << batch.substr(0, batch.size() - 1);
        std::vector<std::string> from_file = common;
        from_file.insert(from_file.end(), {"--batch", file});
        EXPECT_EQ(run_tool(from_file).out, expected);
        unlink(file.c_str());
    }
}

TEST_F(PasswordCommand, BatchReportsEachMalformedLineAndGoesOn) {
    const std::vector<std::string> args = {
        "password", "--seed-base", "some secret text", "--secrets", _secrets, "--batch", "-"};
    const std::string input =
        "host1\talice\t2024-12-14\n"     // 1 good
        "host1 alice 2024-12-14\n"       // 2 no tabs
        "host1\talice\n"                 // 3 two fields
        "host1\talice\t2024-12-14\tx\n"  // 4 four fields
        "host1\talice\t2023-02-29\n"     // 5 no such day
        "\n"                             // 6 empty
        "host1\tbob\t2024-12-14\r\n"     // 7 a CR is not part of a date
        "host1\tbob\t2024-12-14\n";      // 8 good
    const batch_result r = run_tool(args, input);
    // The status is 1 because some lines failed, yet the good lines still print, in input order.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "oxso547haqwu4x\noxso547haqwu4x\n");
    std::istringstream lines(r.err);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    const std::string prefix = "marrowgrange-admin password: line ";
    const std::string shape = ": expected host<TAB>account<TAB>YYYY-MM-DD";
    // Line numbers count from 1 and include the empty line. Shape errors share one message, while
    // a well-shaped line with a bad date gets its own.
    const std::vector<std::string> want = {
        prefix + "2" + shape, prefix + "3" + shape,
        prefix + "4" + shape, prefix + "5: invalid date '2023-02-29' (expected YYYY-MM-DD)",
        prefix + "6" + shape, prefix + "7: invalid date '2024-12-14\r' (expected YYYY-MM-DD)",
    };
    EXPECT_EQ(got, want);

    // No lines at all: nothing to do, nothing failed.
    const batch_result none = run_tool(args, "");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out + none.err, "");
}

TEST_F(PasswordCommand, BatchUsageErrors) {
    const std::vector<std::string> base = {"password", "--seed-base", "s", "--secrets", _secrets};
    struct bad_case {
        std::vector<std::string> extra;
        int status;
        const char* mentions;
    };
    // Per-request options clash with --batch and give status 2, with the error naming the option;
    // a batch file that cannot be opened gives status 1, with the error naming its path.
    const bad_case bad[] = {
        {{"--batch", "-", "--host", "h"}, 2, "--host"},
        {{"--batch", "-", "--account", "a"}, 2, "--account"},
        {{"--batch", "-", "--date", "2024-01-01"}, 2, "--date"},
        {{"--batch", _dir.file("missing")}, 1, "/missing"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The same valid request line is offered every time, so only the options can cause the
        // failure.
        const batch_result r = run_tool(args, "h\ta\t2024-01-01\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
    // Standard input cannot carry both the seed base and the requests.
    const batch_result both =
        run_tool({"password", "--seed-base-file", "-", "--secrets", _secrets, "--batch", "-"},
                 "s\nh\ta\t2024-01-01\n");
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
}

}  // namespace
