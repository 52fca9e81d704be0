// marrowgrange-admin show: what the agent on this machine has in effect, read from its
// own files and verified as the agent verifies them. The seed stays hidden.
#include <ostream>
#include <string>

#include "admin/admin_tool.h"
#include "admin/local_station.h"
#include "platform/platform.h"

namespace admin {

// Help text for the show command. It promises that the seed is never printed; the output below
// keeps that promise by naming only the seed file's path.
const char* const kShowUsage =
    "usage: marrowgrange-admin show [--config-dir DIR] [--secrets FILE]\n"
    "Prints the configuration the agent on this machine has in effect, after checking\n"
    "the digests of its configuration and seed files; never the seed itself.\n"
    "  --config-dir  a directory holding copies of the agent's files (default\n"
    "                /etc/marrowgrange)\n"
    "  --secrets     the shared secrets file (default /etc/marrowgrange/secrets)\n";

namespace {

// Empty optional settings print as "(none)" so the line still shows a value; an empty
// pattern_chars_2, for example, prints "character set 2: (none)".
std::string or_none(const std::string& value) { return value.empty() ? "(none)" : value; }

}  // namespace

// The secrets are installed before the station files are loaded, because loading checks their
// digests. Any failure in these steps leaves as an exception, not as a return value.
int show_command(const std::vector<std::string>& args, command_streams io) {
    const option_map options = parse_options(args, {{"config-dir", true}, {"secrets", true}});
    install_secrets_option(options);
    local_station station;
    // option_or yields an empty directory when --config-dir is absent; the usage text gives
    // /etc/marrowgrange as the default.
    load_local_station(local_files(option_or(options, "config-dir", "")), station);
    const pwd::configuration& cfg = station.cfg;

    // Reached only once load_local_station has returned. The seed file line reports its path and
    // its presence, never its contents.
    io.out << "configuration file: " << station.files.config_path << " (digest valid)\n"
           << "seed file: " << station.files.seed_path << " (digest valid, station seed present)\n"
           << "target: " << (cfg.is_group ? "group " : "user ") << cfg.password_target << '\n'
           << "pattern: " << cfg.pattern << '\n'
           << "character set 1: " << or_none(cfg.pattern_chars_1) << '\n'
           << "character set 2: " << or_none(cfg.pattern_chars_2) << '\n'
           << "character set 3: " << or_none(cfg.pattern_chars_3) << '\n'
           << "check interval: " << cfg.update_interval << " seconds\n"
           << "update: " << (cfg.update_always ? "on every pass" : "once a day") << '\n'
           << "registration address: " << or_none(cfg.registration_url) << '\n'
           << "host name: " << cfg.host_name << '\n'
           << "time zone: " << or_none(platform::get_timezone()) << '\n';
    io.out.flush();
    // Flushing first makes a failed write, such as a closed pipe, show in the stream state, so the
    // command throws instead of returning 0.
    if (!io.out) throw std::runtime_error("writing to standard output failed");
    return 0;
}

}  // namespace admin
