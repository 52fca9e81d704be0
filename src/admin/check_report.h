// marrowgrange-admin check, the part without the system: what was found about each
// account, turned into the monitoring line, its exit status and the JSON form, and
// the crypt(3) comparison of a stored hash with the derived passwords. Nothing here
// ever holds a hash or a password in its output.
#pragma once

#include <string>
#include <vector>

namespace admin {

// What an account's password entry says about its password.
enum class account_state {
    today,      // today's derived password: the server's password works
    yesterday,  // yesterday's: today's change is pending or failed
    other,      // a password neither of today nor of yesterday: the server's does not work
    no_hash,    // no usable hash: locked, empty, or a method crypt(3) cannot check
    missing,    // not in the password database
};

struct account_result {
    std::string name;
    account_state state;
};

// The plugin convention: each value is the exit status.
enum check_status { check_ok = 0, check_warning = 1, check_critical = 2, check_unknown = 3 };

struct check_report {
    // Why the check could not be made ("" when it could); every other field but
    // `date` is then unset.
    std::string unknown_reason;
    std::string date;  // the day checked as today, YYYY-MM-DD
    std::string target;
    bool is_group = false;
    // Why the target group's members could not be listed ("" when they could).
    std::string target_error;
    std::vector<account_result> accounts;
    bool agent_running = false;
};

check_status status_of(const check_report& report);

// "OK - ...", "WARNING - ...", "CRITICAL - ..." or "UNKNOWN - ...", without a line
// end: the state, the accounts in each state that is not OK, and the count of those
// with today's password.
std::string summary_line(const check_report& report);

// One line per account, "<name>: <state>", for --verbose.
std::vector<std::string> account_lines(const check_report& report);

// The same facts as one JSON object on one line, without a line end.
std::string json_text(const check_report& report);

// Compares the stored hash with crypt(3) of each password: today when today's
// matches, yesterday when yesterday's does, no_hash when the entry holds no hash
// crypt(3) can check (empty, locked with '!' or '*', unknown method), other
// otherwise. Wipes crypt(3)'s working copy of the passwords.
account_state match_password_hash(const std::string& stored_hash, const std::string& today,
                                  const std::string& yesterday);

}  // namespace admin
