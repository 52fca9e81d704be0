// marrowgrange-admin password: computes an account's password for a date exactly as
// the management server does, from the seed base and the host name, through the same
// derivation the agent runs.
#include <time.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "admin/admin_tool.h"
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

namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads the digits of text[pos, pos+count) as a number; -1 when any is not a digit.
int read_digits(const std::string& text, size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

uint32_t parse_date(const std::string& text) {
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        const int year = read_digits(text, 0, 4);
        const int month = read_digits(text, 5, 2);
        const int day = read_digits(text, 8, 2);
        if (year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
            day <= days_in_month(year, month)) {
            return pwd::date_value(year, month, day);
        }
    }
    throw usage_error(str::make_string("invalid date '", text, "' (expected YYYY-MM-DD)"));
}

}  // namespace

int password_command(const std::vector<std::string>& args, command_streams io) {
    option_map options = parse_options(
        args,
        with_common_options({{"host", true}, {"account", true}, {"date", true}, {"group", false}}));
    std::string seed_base = seed_base_option(options, io.in);
    utils::wipe_on_exit<std::string> wipe_seed_base(seed_base);
    const std::string host = required_option(options, "host");
    const std::string account = required_option(options, "account");
    const auto date_option = options.find("date");
    const uint32_t date = date_option != options.end() ? parse_date(date_option->second)
                                                       : pwd::local_date_value(time(nullptr));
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
