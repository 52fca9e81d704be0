// marrowgrange-admin password: computes an account's password for a date exactly as
// the management server does, from the seed base and the host name, through the same
// derivation the agent runs.
#include <time.h>

#include <cstdint>
#include <map>
#include <stdexcept>

#include "admin/admin_tool.h"
#include "admin/calendar_date.h"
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
    "    --host NAME --account NAME\n"
    "    [--date YYYY-MM-DD] [--group] [--pattern P] [--chars1 S] [--chars2 S] [--chars3 S]\n"
    "    [--secrets FILE]\n"
    "Prints the account's password for the date (default: today, local time).\n"
    "  --seed-base       the seed base (visible to local users in the process list:\n"
    "                    prefer --seed-base-file)\n"
    "  --seed-base-file  read the seed base from the first line of FILE (- for stdin)\n"
    "  --group    the agent rotates a group: every member has a password of its own\n"
    "  --pattern  the password pattern (default vccvdddcvccvdc)\n"
    "  --chars1..3  the character sets of pattern characters 1 to 3, as UTF-8\n"
    "  --secrets  the shared secrets file (default /etc/marrowgrange/secrets)\n";

int password_command(const std::vector<std::string>& args, command_streams io) {
    option_map options = parse_options(
        args,
        with_common_options({{"host", true}, {"account", true}, {"date", true}, {"group", false}}));
    std::string seed_base = seed_base_option(options, io.in);
    utils::wipe_on_exit<std::string> wipe_seed_base(seed_base);
    const std::string host = required_option(options, "host");
    const std::string account = required_option(options, "account");
    const uint32_t date = date_value(date_option(options, time(nullptr)));
    const bool is_group = options.count("group") != 0;
    std::string pattern = option_or(options, "pattern", pwd::kDefaultPattern);
    // As the import does: a pattern too short to mean anything gets the default.
    pwd::apply_default_pattern(pattern);

    install_secrets_option(options);

    PasswordGenerator generator;
    pwd::set_user_chars(generator, option_or(options, "chars1", ""),
                        option_or(options, "chars2", ""), option_or(options, "chars3", ""));

    std::string station_seed = pwd::compute_seed(seed_base, host);
    utils::wipe_on_exit<std::string> wipe_station_seed(station_seed);
    std::string password =
        pwd::derive_password(station_seed, is_group, date, account, pattern, generator);
    utils::wipe_on_exit<std::string> wipe_password(password);
    io.out << password << '\n';
    return 0;
}

}  // namespace admin
