// marrowgrange-admin password: computes an account's password for a date exactly as
// the management server does, from the seed base and the host name, through the same
// derivation the agent runs; with --local, from the agent's own files on this machine.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "accounts/group.h"
#include "admin/admin_tool.h"
#include "admin/calendar_date.h"
#include "admin/local_station.h"
#include "crypto/compute_digest.h"
#include "crypto/secrets.h"
#include "password/PasswordGenerator.h"
#include "password/password_derivation.h"
#include "password/pattern.h"
#include "platform/platform.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

const char* const kPasswordUsage =
    "usage: marrowgrange-admin password (--seed-base TEXT | --seed-base-file FILE)\n"
    "    (--host NAME --account NAME [--date YYYY-MM-DD] | --batch FILE)\n"
    "    [--group] [--pattern P] [--chars1 S] [--chars2 S] [--chars3 S] [--secrets FILE]\n"
    "   or: marrowgrange-admin password --local [--account NAME] [--date YYYY-MM-DD]\n"
    "    [--config-dir DIR] [--secrets FILE]\n"
    "Prints the account's password for the date (default: today, local time).\n"
    "  --seed-base       the seed base (visible to local users in the process list:\n"
    "                    prefer --seed-base-file)\n"
    "  --seed-base-file  read the seed base from the first line of FILE (- for stdin)\n"
    "  --batch    one request a line in FILE (- for stdin): host, account and date\n"
    "             (YYYY-MM-DD) separated by tabs; prints one password a line, in order.\n"
    "             A malformed line gets one error line on stderr naming its number and\n"
    "             no output; the others go on; exit status 1 when any line failed\n"
    "  --group    the agent rotates a group: every member has a password of its own\n"
    "  --pattern  the password pattern (default vccvdddcvccvdc)\n"
    "  --chars1..3  the character sets of pattern characters 1 to 3, as UTF-8\n"
    "  --secrets  the shared secrets file (default /etc/marrowgrange/secrets)\n"
    "  --local    the password the agent on this machine sets, from its own\n"
    "             configuration and seed files (root only); --account is required\n"
    "             when it rotates a group and must name one of its members\n"
    "  --config-dir  with --local: a directory holding copies of the agent's files\n";

namespace {

// --local: the agent's own files give everything but the account and the date.
int local_password_command(const option_map& options, command_streams io) {
    // Every option the agent's files already settle is refused rather than ignored, so a
    // command-line value never appears to be used.
    for (const char* name : {"seed-base", "seed-base-file", "host", "group", "pattern", "chars1",
                             "chars2", "chars3"}) {
        if (options.count(name) != 0) {
            throw usage_error(str::make_string("--", name, " does not go with --local: the ",
                                               "agent's files give it"));
        }
    }
    // The date is parsed before the root check, so a malformed --date is reported even without
    // root; without --date the current time is used.
    const uint32_t date = date_value(date_option(options, time(nullptr)));
    if (!platform::has_elevated_rights()) {
        throw std::runtime_error("--local needs root: the agent's files are root's");
    }
    // Must precede loading, because load_local_station verifies the files with the installed
    // secrets.
    install_secrets_option(options);
    local_station station;
    load_local_station(local_files(option_or(options, "config-dir", "")), station);

    const std::string& target = station.cfg.password_target;
    const auto given = options.find("account");
    std::string account;
    // For a single account, --account may be left out or repeat the configured target. Any other
    // name throws.
    if (!station.cfg.is_group) {
        account = given != options.end() ? given->second : target;
        if (account != target) {
            throw std::runtime_error(str::make_string("the agent sets the password of '", target,
                                                      "' only, not of '", account, "'"));
        }
    } else {
        if (given == options.end()) {
            throw usage_error(
                str::make_string("--account is required: the agent rotates group '", target, "'"));
        }
        account = given->second;
        // Membership is read from the group database now, so a member added or removed since the
        // agent's last pass is judged by the current list.
        const std::vector<std::string> members = pwd::list_users_in_group(target);
        if (std::find(members.begin(), members.end(), account) == members.end()) {
            throw std::runtime_error(str::make_string("'", account, "' is not a member of group '",
                                                      target, "', whose passwords the agent sets"));
        }
    }
    std::string password = local_password(station, account, date);
    utils::wipe_on_exit<std::string> wipe_password(password);
    io.out << password << '\n';
    return 0;
}

// The settings a batch shares with the single form: everything but host, account and
// date.
struct derivation_settings {
    // Holds references only, so the settings must not outlive password_command's seed base,
    // pattern and generator; these stay alive through run_batch.
    const std::string& seed_base;
    bool is_group;
    const std::string& pattern;
    const PasswordGenerator& generator;
};

// Splits "host<TAB>account<TAB>date" into its three fields; false for any other count.
bool split_request(const std::string& line, std::string& host, std::string& account,
                   std::string& date) {
    // Needs exactly two tabs: "h\ta" (one tab) and "h\ta\td\tx" (three) are refused. "\t\t" gives
    // three empty fields and leaves the date check to the caller.
    const size_t first = line.find('\t');
    if (first == std::string::npos) return false;
    const size_t second = line.find('\t', first + 1);
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) {
        return false;
    }
    host.assign(line, 0, first);
    account.assign(line, first + 1, second - first - 1);
    // The date runs to the end of the line, so anything after it, a carriage return included, is
    // part of the date text.
    date.assign(line, second + 1, std::string::npos);
    return true;
}

// One password a request line, through the same calls as the single form, so every
// line prints exactly what `password --host --account --date` prints for it. The
// station seed is kept while consecutive lines name the same host.
int run_batch(std::istream& requests, const derivation_settings& settings, command_streams io) {
    std::string line, host, account, date_text, seed_host, station_seed;
    utils::wipe_on_exit<std::string> wipe_station_seed(station_seed);
    bool have_seed = false, failed = false;
    // number counts every line read, failed ones included, so each error names the line's position
    // in the input.
    for (unsigned long number = 1; std::getline(requests, line); ++number) {
        uint32_t date = 0;
        try {
            if (!split_request(line, host, account, date_text)) {
                throw usage_error("expected host<TAB>account<TAB>YYYY-MM-DD");
            }
            date = date_value(parse_date(date_text));
        } catch (const usage_error& e) {
            io.err << "marrowgrange-admin password: line " << number << ": " << e.what() << '\n';
            failed = true;
            continue;
        }
        // The seed is recomputed only when the host differs from the previous good line. Hosts A,
        // A, B, A compute it three times, and the old seed is wiped before each replacement.
        if (!have_seed || host != seed_host) {
            utils::secure_wipe(station_seed);
            station_seed = pwd::compute_seed(settings.seed_base, host);
            seed_host = host;
            have_seed = true;
        }
        std::string password = pwd::derive_password(station_seed, settings.is_group, date, account,
                                                    settings.pattern, settings.generator);
        utils::wipe_on_exit<std::string> wipe_password(password);
        io.out << password << '\n';
    }
    // bad() separates a read error from the normal end of input, which getline also reports as
    // failure.
    if (requests.bad()) throw std::runtime_error("reading the batch failed");
    io.out.flush();
    return failed ? 1 : 0;
}

}  // namespace

int password_command(const std::vector<std::string>& args, command_streams io) {
    option_map options = parse_options(args, with_common_options({{"host", true},
                                                                  {"account", true},
                                                                  {"date", true},
                                                                  {"group", false},
                                                                  {"local", false},
                                                                  {"config-dir", true},
                                                                  {"batch", true}}));
    // --local is dispatched before every other check, so the seed-base, batch and date handling
    // below never sees it.
    if (options.count("local") != 0) return local_password_command(options, io);
    if (options.count("config-dir") != 0) throw usage_error("--config-dir goes with --local only");
    const auto batch = options.find("batch");
    if (batch != options.end()) {
        for (const char* single : {"host", "account", "date"}) {
            if (options.count(single) != 0) {
                throw usage_error(str::make_string(
                    "--", single, " does not go with --batch: each line names its own"));
            }
        }
        // Both would read io.in; only this one combination of standard-input readers is refused.
        if (batch->second == "-" && option_or(options, "seed-base-file", "") == "-") {
            throw usage_error("--batch - and --seed-base-file - cannot both read standard input");
        }
    }
    // An empty seed base is accepted here and only warned about further down, once the secrets are
    // installed.
    std::string seed_base = seed_base_option(options, io.in, empty_seed_base::accept);
    utils::wipe_on_exit<std::string> wipe_seed_base(seed_base);
    std::string host, account;
    uint32_t date = 0;
    // In batch mode host, account and date stay empty, because each request line supplies its own.
    if (batch == options.end()) {
        host = required_option(options, "host");
        account = required_option(options, "account");
        date = date_value(date_option(options, time(nullptr)));
    }
    const bool is_group = options.count("group") != 0;
    std::string pattern = option_or(options, "pattern", pwd::kDefaultPattern);
    // As the import does: a pattern too short to mean anything gets the default.
    pwd::apply_default_pattern(pattern);

    install_secrets_option(options);
    if (seed_base.empty()) {
        io.err << "marrowgrange-admin password: warning: the seed base is empty\n";
    }

    PasswordGenerator generator;
    // An absent character set is passed as the empty text, the same value the import file writes
    // when no --chars option was given.
    pwd::set_user_chars(generator, option_or(options, "chars1", ""),
                        option_or(options, "chars2", ""), option_or(options, "chars3", ""));

    if (batch != options.end()) {
        const derivation_settings settings{seed_base, is_group, pattern, generator};
        // Standard input is read directly; the check above ensures the seed base was not read from
        // it.
        if (batch->second == "-") return run_batch(io.in, settings, io);
        // Opened in binary mode so the bytes reach getline untranslated.
        std::ifstream requests(batch->second, std::ios::binary);
        if (!requests) {
            throw std::runtime_error(
                str::make_string("cannot read '", batch->second, "': ", std::strerror(errno)));
        }
        return run_batch(requests, settings, io);
    }

    // The single form computes the seed once for its one host, then derives with the same settings
    // a batch line would use.
    std::string station_seed = pwd::compute_seed(seed_base, host);
    utils::wipe_on_exit<std::string> wipe_station_seed(station_seed);
    std::string password =
        pwd::derive_password(station_seed, is_group, date, account, pattern, generator);
    utils::wipe_on_exit<std::string> wipe_password(password);
    io.out << password << '\n';
    return 0;
}

}  // namespace admin
