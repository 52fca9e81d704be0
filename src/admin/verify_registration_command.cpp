// marrowgrange-admin verify-registration: for the management side, checks a
// registration request as the server receives it, with the agent's own request code:
// the four parameters once each and in order, and the digest keyed by the seed of
// the station that sent it.
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "crypto/compute_digest.h"
#include "registration/url_ping_agent.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

// The URL must come last, because the command takes it from the final argument before it parses
// any options.
const char* const kVerifyRegistrationUsage =
    "usage: marrowgrange-admin verify-registration (--seed-base-file FILE | --seed-base TEXT)\n"
    "    [--host NAME] [--secrets FILE] URL\n"
    "Checks a registration request URL as the server receives it: stationName,\n"
    "timezone, nonce and digest present once each and in this order, and the digest\n"
    "that of the nonce under the station's seed. Exit status 0 when it verifies, 1 when\n"
    "it does not (with the reason), 2 for bad usage.\n"
    "  --seed-base-file  read the seed base from the first line of FILE (- for stdin)\n"
    "  --seed-base       the seed base (visible to local users in the process list)\n"
    "  --host            the station whose seed keys the digest (default: stationName)\n"
    "  --secrets         the shared secrets file (default /etc/marrowgrange/secrets)\n";

int verify_registration_command(const std::vector<std::string>& args, command_streams io) {
    // For the arguments "--seed-base-file f --host", the last one is "--host", so the command
    // stops here instead of taking an option name as the request.
    if (args.empty() || args.back().compare(0, 2, "--") == 0) {
        throw usage_error("give the request URL as the last argument");
    }
    const std::string request = args.back();
    // Options are parsed from every argument except the URL, so the URL can never become an
    // option's value.
    option_map options = parse_options(
        std::vector<std::string>(args.begin(), args.end() - 1),
        {{"seed-base", true}, {"seed-base-file", true}, {"host", true}, {"secrets", true}});
    // empty_seed_base::accept lets an empty seed base through; the digest is still checked, and
    // the warning below tells the user.
    std::string seed_base = seed_base_option(options, io.in, empty_seed_base::accept);
    // The seed base here, and the derived seed below, are wiped when the function leaves, whether
    // by the return or by one of the throws.
    utils::wipe_on_exit<std::string> wipe_seed_base(seed_base);
    install_secrets_option(options);
    if (seed_base.empty()) {
        io.err << "marrowgrange-admin verify-registration: warning: the seed base is empty\n";
    }

    pwd::registration_parameters params;
    // A malformed request becomes a "not verified: " error carrying the parser's reason, in the
    // same form as a digest mismatch.
    try {
        params = pwd::parse_registration_request(request);
    } catch (const std::exception& e) {
        throw std::runtime_error(str::make_string("not verified: ", e.what()));
    }
    // --host replaces the station name taken from the request, so a request can be checked against
    // the seed of another station than the one it names.
    const std::string station = option_or(options, "host", params.station_name);
    std::string seed = pwd::compute_seed(seed_base, station);
    utils::wipe_on_exit<std::string> wipe_seed(seed);
    // The digest is recomputed from the nonce with that station's seed and compared as text; a
    // different station name or seed base fails here.
    if (pwd::registration_digest(params.nonce, seed) != params.digest) {
        throw std::runtime_error(str::make_string(
            "not verified: the digest is not that of the nonce under the seed of station '",
            station, "'"));
    }
    io.out << "verified: station '" << station << "'\n";
    return 0;
}

}  // namespace admin
