// marrowgrange-admin check: proves, on the machine itself, that every account the
// local agent rotates holds the password the management server computes for today,
// and says so in the monitoring plugin convention. It reads the agent's files, the
// group, password and shadow databases and the lock file, and changes nothing.
#include <errno.h>
#include <pwd.h>
#include <shadow.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "admin/calendar_date.h"
#include "admin/check_report.h"
#include "admin/local_station.h"
#include "agent/password_agent.h"
#include "platform/daemonize.h"
#include "platform/platform.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

const char* const kCheckUsage =
    "usage: marrowgrange-admin check [--config-dir DIR] [--secrets FILE]\n"
    "    [--date YYYY-MM-DD] [--verbose] [--json]\n"
    "Checks, as root, that every account the local agent rotates holds the password\n"
    "the management server computes for today, and that the agent runs. Prints one\n"
    "line and exits as a monitoring plugin does:\n"
    "  0 OK        every account holds today's password\n"
    "  1 WARNING   yesterday's password, the agent not running, an empty group\n"
    "  2 CRITICAL  any other password, no usable hash, no such account or group\n"
    "  3 UNKNOWN   the check could not be made (bad usage included)\n"
    "Changes nothing; never prints a password, a seed or a hash.\n"
    "  --config-dir  read the agent's files from DIR (default /etc/marrowgrange)\n"
    "  --secrets     the shared secrets file (default /etc/marrowgrange/secrets)\n"
    "  --date        check as of this day instead of today (local time)\n"
    "  --verbose     add one line per account\n"
    "  --json        print the same facts as one JSON object instead\n";

namespace {

// The check could not be made: the report's UNKNOWN reason.
class cannot_check : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The account's stored hash: its shadow entry, or the password field of its passwd
// entry on a system without one. False when the account is not in the password
// database at all.
bool stored_hash(const std::string& name, std::string& hash) {
    errno = 0;
    const struct passwd* pw = getpwnam(name.c_str());
    if (pw == nullptr) {
        // Not found reads as NULL with errno 0 or one of these (getpwnam(3)).
        if (errno == 0 || errno == ENOENT || errno == ESRCH || errno == EBADF || errno == EPERM) {
            return false;
        }
        throw cannot_check(str::make_string("cannot read the password database for '", name,
                                            "': ", std::strerror(errno)));
    }
    hash = pw->pw_passwd != nullptr ? pw->pw_passwd : "";
    errno = 0;
    const struct spwd* sp = getspnam(name.c_str());
    if (sp != nullptr) {
        hash = sp->sp_pwdp != nullptr ? sp->sp_pwdp : "";
    } else if (errno == EACCES) {
        throw cannot_check("cannot read the shadow database: permission denied");
    } else if (hash == "x") {
        hash.clear();  // a shadow entry is promised but missing: no usable hash
    }
    return true;
}

account_state account_state_of(const local_station& station, const std::string& name,
                               const calendar_date& today) {
    std::string hash;
    utils::wipe_on_exit<std::string> wipe_hash(hash);
    if (!stored_hash(name, hash)) return account_state::missing;
    std::string today_password = local_password(station, name, date_value(today));
    utils::wipe_on_exit<std::string> wipe_today(today_password);
    std::string yesterday_password = local_password(station, name, date_value(previous_day(today)));
    utils::wipe_on_exit<std::string> wipe_yesterday(yesterday_password);
    return match_password_hash(hash, today_password, yesterday_password);
}

// Fills in everything but the options' effects; throws cannot_check or
// std::runtime_error when the check cannot be made.
void examine(const option_map& options, const calendar_date& today, check_report& report) {
    // The hashes are readable by root only; without root every account would look broken.
    if (geteuid() != 0) throw cannot_check("not running as root (the password hashes are root's)");
    install_secrets_option(options);
    local_station station;
    load_local_station(local_files(option_or(options, "config-dir", "")), station);

    report.target = station.cfg.password_target;
    report.is_group = station.cfg.is_group;
    std::vector<std::string> names;
    try {
        names = pwd::list_target_accounts(station.cfg);
    } catch (const std::exception& e) {
        report.target_error = e.what();
    }
    for (const std::string& name : names) {
        report.accounts.push_back(account_result{name, account_state_of(station, name, today)});
    }
    report.agent_running = process::is_running(platform::kLockPath);
}

}  // namespace

int check_command(const std::vector<std::string>& args, command_streams io) {
    check_report report;
    bool json = false;
    try {
        const option_map options = parse_options(args, {{"config-dir", true},
                                                        {"secrets", true},
                                                        {"date", true},
                                                        {"verbose", false},
                                                        {"json", false}});
        json = options.count("json") != 0;
        const calendar_date today = date_option(options, time(nullptr));
        report.date = iso_text(today);
        examine(options, today, report);
        if (json) {
            io.out << json_text(report) << '\n';
        } else {
            io.out << summary_line(report) << '\n';
            if (options.count("verbose") != 0) {
                for (const std::string& line : account_lines(report)) io.out << line << '\n';
            }
        }
    } catch (const std::exception& e) {
        // A monitoring system reads any other status as a state of the machine, so
        // every failure of the check itself, bad usage included, is UNKNOWN.
        const std::string date = report.date;
        report = check_report{};
        report.date = date;
        report.unknown_reason =
            dynamic_cast<const usage_error*>(&e) != nullptr
                ? str::make_string("usage: ", e.what(), " (see marrowgrange-admin check --help)")
                : e.what();
        io.out << (json ? json_text(report) : summary_line(report)) << '\n';
    }
    io.out.flush();
    return status_of(report);
}

}  // namespace admin
