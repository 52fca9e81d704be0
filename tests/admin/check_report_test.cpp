// marrowgrange-admin check without the system: which facts give which state, line
// and exit status, the JSON form, names that try to break the line, the crypt(3)
// comparison for every hash method, and the command's own failures.
#include "admin/check_report.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"

namespace {

using admin::account_state;

// Every group case shares this date and target, so the JSON expectations below can spell them out;
// agent_running defaults to true, so the agent adds a problem only where a case passes false.
admin::check_report group_report(std::vector<admin::account_result> accounts, bool running = true) {
    admin::check_report r;
    r.date = "2026-03-08";
    r.target = "ops";
    r.is_group = true;
    r.accounts = std::move(accounts);
    r.agent_running = running;
    return r;
}

// Each case pins both status_of and summary_line, so the status and the first word of the line
// must agree; the three reports built first each change one field of an otherwise plain report.
TEST(CheckReport, StatesGiveTheLineAndExitStatus) {
    const account_state today = account_state::today;
    admin::check_report single;
    single.target = "admin";
    single.accounts = {{"admin", today}};
    single.agent_running = true;
    admin::check_report group_error = group_report({});
    // The listing error is set on a report with no members, and the expected line is CRITICAL, so
    // it wins over the warning an empty group would give.
    group_error.target_error = "unable to list group (ops) : no such group";
    admin::check_report unknown = group_report({{"a", today}});
    // The unknown reason is set while the one account holds today's password, yet the expected
    // result is UNKNOWN with only the reason in the line.
    unknown.unknown_reason = "seed file '/etc/marrowgrange/marrowgrange-seed.conf': missing";

    struct known {
        const char* what;
        admin::check_report report;
        admin::check_status status;
        const char* line;
    };
    // The count reads 'N accounts hold' when every account matches, otherwise 'k of N', with noun
    // and verb singular when N is 1, as in '0 of 1 account holds'. In the mixed case the problems
    // come in the order missing, no hash, neither, yesterday, then the agent; names sharing a
    // state keep their list order, so o1 and o2 are joined by a comma. An empty group is only a
    // warning.
    const known cases[] = {
        {"all today", group_report({{"a", today}, {"b", today}}), admin::check_ok,
         "OK - 2 accounts hold today's password"},
        {"one account", single, admin::check_ok, "OK - 1 account holds today's password"},
        {"yesterday", group_report({{"a", today}, {"b", account_state::yesterday}}),
         admin::check_warning,
         "WARNING - yesterday's password: b; 1 of 2 accounts hold today's password"},
        {"agent stopped", group_report({{"a", today}}, false), admin::check_warning,
         "WARNING - agent not running; 1 account holds today's password"},
        {"other", group_report({{"a", account_state::other}, {"b", today}}), admin::check_critical,
         "CRITICAL - neither today's nor yesterday's password: a; "
         "1 of 2 accounts hold today's password"},
        {"no hash", group_report({{"a", account_state::no_hash}}), admin::check_critical,
         "CRITICAL - no usable password hash: a; 0 of 1 account holds today's password"},
        {"missing", group_report({{"a", today}, {"ghost", account_state::missing}}),
         admin::check_critical,
         "CRITICAL - not in the password database: ghost; 1 of 2 accounts hold today's password"},
        {"worst first, names in list order, agent last",
         group_report({{"y1", account_state::yesterday},
                       {"o1", account_state::other},
                       {"m1", account_state::missing},
                       {"o2", account_state::other},
                       {"n1", account_state::no_hash},
                       {"t1", today}},
                      false),
         admin::check_critical,
         "CRITICAL - not in the password database: m1; no usable password hash: n1; "
         "neither today's nor yesterday's password: o1, o2; yesterday's password: y1; "
         "agent not running; 1 of 6 accounts hold today's password"},
        {"empty group", group_report({}), admin::check_warning,
         "WARNING - group 'ops' lists no members"},
        {"group cannot be listed", group_error, admin::check_critical,
         "CRITICAL - cannot list the members of group 'ops': unable to list group (ops) : no "
         "such group"},
        {"cannot check", unknown, admin::check_unknown,
         "UNKNOWN - seed file '/etc/marrowgrange/marrowgrange-seed.conf': missing"},
    };
    // SCOPED_TRACE tags any failure inside the loop with the case's description, since both checks
    // would otherwise report the same source line for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(admin::status_of(c.report), c.status);
        EXPECT_EQ(admin::summary_line(c.report), c.line);
    }
}

// account_lines gives one line per account, in list order, as 'name: state', with a bracketed
// explanation for yesterday, other and no_hash.
TEST(CheckReport, VerboseAddsOneLinePerAccount) {
    const auto lines = admin::account_lines(group_report({{"a", account_state::today},
                                                          {"b", account_state::yesterday},
                                                          {"c", account_state::other},
                                                          {"d", account_state::no_hash},
                                                          {"e", account_state::missing}}));
    const std::vector<std::string> want = {
        "a: today's password",
        "b: yesterday's password (today's change is pending or failed)",
        "c: neither today's nor yesterday's password (the server's password will not work)",
        "d: no usable password hash (locked, empty, or a method crypt(3) cannot check)",
        "e: not in the password database",
    };
    EXPECT_EQ(lines, want);
}

// The keys come in a fixed order, status, exit_status, summary, date, target, group,
// agent_running, then accounts; the summary is the same text summary_line gives, and CRITICAL
// carries exit status 2.
TEST(CheckReport, JsonHoldsTheSameFacts) {
    EXPECT_EQ(admin::json_text(group_report(
                  {{"a", account_state::today}, {"ghost", account_state::missing}}, false)),
              "{\"status\":\"CRITICAL\",\"exit_status\":2,\"summary\":\"CRITICAL - not in the "
              "password database: ghost; agent not running; 1 of 2 accounts hold today's "
              "password\",\"date\":\"2026-03-08\",\"target\":\"ops\",\"group\":true,"
              "\"agent_running\":false,\"accounts\":[{\"name\":\"a\",\"state\":\"today\"},"
              "{\"name\":\"ghost\",\"state\":\"missing\"}]}");

    // A listing error shows both inside the summary and as its own target_error field, placed
    // before an empty accounts array.
    admin::check_report error = group_report({});
    error.target_error = "no such group";
    EXPECT_EQ(admin::json_text(error),
              "{\"status\":\"CRITICAL\",\"exit_status\":2,\"summary\":\"CRITICAL - cannot list "
              "the members of group 'ops': no such group\",\"date\":\"2026-03-08\",\"target\":"
              "\"ops\",\"group\":true,\"agent_running\":true,\"target_error\":\"no such group\","
              "\"accounts\":[]}");

    // A report that cannot be checked keeps only status, exit status 3, summary and reason; date,
    // target and accounts are left out.
    admin::check_report unknown;
    unknown.unknown_reason = "not running as root";
    EXPECT_EQ(admin::json_text(unknown),
              "{\"status\":\"UNKNOWN\",\"exit_status\":3,\"summary\":\"UNKNOWN - not running as "
              "root\",\"reason\":\"not running as root\"}");
}

TEST(CheckReport, ANameCannotForgeALineOrBreakTheJson) {
    const std::string name = "ev\"il\\\nOK - x\x01\x7f";
    const auto report = group_report({{name, account_state::other}});
    const std::string line = admin::summary_line(report);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("ev\"il\\?OK - x??"), std::string::npos) << line;
    EXPECT_EQ(admin::account_lines(report)[0].find('\n'), std::string::npos);
    const std::string json = admin::json_text(report);
    EXPECT_NE(json.find("\"name\":\"ev\\\"il\\\\\\u000aOK - x\\u0001\\u007f\""), std::string::npos)
        << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

// A hash of `password` made with crypt(3) by the method of `prefix`.
std::string hash_of(const std::string& password, const char* prefix) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A zero count and no random bytes leave the cost and the salt to the library; a failed call
    // gives an empty string, which the caller's ASSERT catches as an unsupported method.
    if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) return "";
    crypt_data data{};
    const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
    // crypt_rn signals failure with a string starting with '*', which is turned into an empty
    // result too.
    return hash != nullptr && hash[0] != '*' ? hash : "";
}

TEST(CheckReport, HashesOfEveryMethodAreMatched) {
    const std::string today = "oxso547haqwu4x", yesterday = "ihcu091mofmu7q";
    // yescrypt, gost-yescrypt, SHA-512, SHA-256, bcrypt, MD5, bigcrypt/DES: what
    // pam_unix may write.
    for (const char* prefix : {"$y$", "$gy$", "$6$", "$5$", "$2b$", "$1$", ""}) {
        SCOPED_TRACE(std::string("method '") + prefix + "'");
        const std::string of_today = hash_of(today, prefix);
        // ASSERT stops the whole test at the first method the library cannot hash, rather than
        // going on with an empty entry that would only count as no_hash.
        ASSERT_FALSE(of_today.empty());
        EXPECT_EQ(admin::match_password_hash(of_today, today, yesterday), account_state::today);
        EXPECT_EQ(admin::match_password_hash(hash_of(yesterday, prefix), today, yesterday),
                  account_state::yesterday);
        EXPECT_EQ(admin::match_password_hash(hash_of("set by hand", prefix), today, yesterday),
                  account_state::other);
        // Locked with passwd -l or usermod -L: the right password no longer opens it.
        EXPECT_EQ(admin::match_password_hash("!" + of_today, today, yesterday),
                  account_state::no_hash);
    }
}

TEST(CheckReport, EntriesWithoutAUsableHash) {
    const std::string today = "oxso547haqwu4x";
    const std::string of_today = hash_of(today, "$6$");
    // Empty, the lock markers, the 'x' placeholder and an unknown method prefix all count as
    // no_hash, never as other, so each is reported under its own CRITICAL phrase.
    const char* const entries[] = {"", "!", "*", "!!", "x", "$9$nosuchmethod$abc"};
    for (const char* entry : entries) {
        EXPECT_EQ(admin::match_password_hash(entry, today, "y"), account_state::no_hash) << entry;
    }
    // A hash cut short is no longer the password's: it does not match.
    EXPECT_NE(admin::match_password_hash(of_today.substr(0, of_today.size() - 1), today, "y"),
              account_state::today);
}

// Each bad argument list, from an unknown option to an impossible date or a repeated --json, must
// exit 3 with a single 'UNKNOWN - usage: ' line on standard output and nothing on standard error.
TEST(CheckCommand, BadUsageIsUnknownInOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--date"}, {"--date", "2026-02-30"}, {"positional"}, {"--json", "--json"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::istringstream in;
        std::ostringstream out, err;
        std::vector<std::string> full = {"check"};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(admin::run_admin(full, in, out, err), 3);
        EXPECT_EQ(out.str().rfind("UNKNOWN - usage: ", 0), 0u) << out.str();
        // The first newline being the last character means the output is exactly one line, ending
        // in a newline.
        EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);
        EXPECT_EQ(err.str(), "");
    }
    std::istringstream in;
    std::ostringstream out, err;
    // --help is no failure: it exits 0 and prints the usage without the UNKNOWN prefix.
    EXPECT_EQ(admin::run_admin({"check", "--help"}, in, out, err), 0);
    EXPECT_EQ(out.str().rfind("usage: marrowgrange-admin check ", 0), 0u);
}

TEST(CheckCommand, UnreadableSecretsAreUnknown) {
    std::istringstream in;
    std::ostringstream out;
    const int status = admin::check_command({"--secrets", "/nonexistent/secrets"}, {in, out});
    // A secrets path that cannot exist gives status 3 whether or not the test runs as root.
    EXPECT_EQ(status, 3);
    // Not root, the check stops before the secrets; as root it names the file.
    EXPECT_TRUE(out.str() ==
                    "UNKNOWN - secrets file '/nonexistent/secrets': No such file or "
                    "directory\n" ||
                out.str() == "UNKNOWN - not running as root (the password hashes are root's)\n")
        << out.str();
}

}  // namespace
