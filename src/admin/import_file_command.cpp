// marrowgrange-admin import-file: writes the import file that configures an agent,
// with the three keyed digests the agent checks, so a deployment without a
// management server can still configure its agents.
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>

#include "admin/admin_tool.h"
#include "config/configuration.h"
#include "crypto/secrets.h"
#include "crypto/hex_encode.h"
#include "crypto/md5.h"
#include "platform/atomic_file.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

const char* const kImportFileUsage =
    "usage: marrowgrange-admin import-file (--user NAME | --group NAME)\n"
    "    (--seed-base TEXT | --seed-base-file FILE)\n"
    "    [--pattern P] [--chars1 S] [--chars2 S] [--chars3 S] [--url URL]\n"
    "    [--interval SECONDS] [--update-always] [--secrets FILE] [--output FILE]\n"
    "Writes an import file for an agent (to standard output, or to FILE with mode 0600).\n"
    "  --user / --group  rotate one account, or every member of a group\n"
    "  --seed-base       the secret the station seed is derived from (visible to\n"
    "                    local users in the process list: prefer --seed-base-file)\n"
    "  --seed-base-file  read the seed base from the first line of FILE (- for stdin)\n"
    "  --pattern         the password pattern (default vccvdddcvccvdc)\n"
    "  --chars1..3       the character sets of pattern characters 1 to 3, as UTF-8\n"
    "  --url             the registration address\n"
    "  --interval        seconds between the agent's passes (default 60)\n"
    "  --update-always   change the password on every pass, not once a day\n"
    "  --secrets         the shared secrets file (default /etc/marrowgrange/secrets)\n";

namespace {


// Double-quoted, with a backslash before '"' and '\': the agent's parser gives back
// exactly the original bytes, line feeds and non-ASCII bytes included.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Upper-case hexadecimal of MD5(value || seedBaseSecret), as the agent checks it.
std::string keyed_digest_hex(const std::string& value) {
    hash::md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    md5.update(pwd::kSeedBaseSecret.data(), pwd::kSeedBaseSecret.size());
    const hash::md5::result r = md5.finish();
    return hex_encode(r.value, r.size());
}

int32_t parse_interval(const std::string& text) {
    bool digits_only = !text.empty() && text.size() <= 10;
    for (char c : text) digits_only = digits_only && std::isdigit(static_cast<unsigned char>(c));
    if (digits_only) {
        const long long v = std::stoll(text);
        if (v >= 1 && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    throw usage_error(
        str::make_string("--interval needs a positive decimal integer, not '", text, "'"));
}

std::string option_or(const std::map<std::string, std::string>& options, const char* name,
                      const std::string& fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

}  // namespace

int import_file_command(const std::vector<std::string>& args, std::ostream& out) {
    std::map<std::string, std::string> options = parse_options(args, {{"user", true},
                                                                      {"group", true},
                                                                      {"seed-base", true},
                                                                      {"seed-base-file", true},
                                                                      {"pattern", true},
                                                                      {"chars1", true},
                                                                      {"chars2", true},
                                                                      {"chars3", true},
                                                                      {"url", true},
                                                                      {"interval", true},
                                                                      {"update-always", false},
                                                                      {"secrets", true},
                                                                      {"output", true}});

    const bool has_user = options.count("user") != 0;
    const bool is_group = options.count("group") != 0;
    if (has_user == is_group) throw usage_error("give exactly one of --user and --group");
    const std::string target = is_group ? options["group"] : options["user"];
    if (target.empty()) throw usage_error(is_group ? "--group is empty" : "--user is empty");
    std::string seed_base = seed_base_option(options);
    const int32_t interval =
        options.count("interval") != 0 ? parse_interval(options["interval"]) : 60;

    pwd::install_shared_secrets(
        pwd::load_shared_secrets(option_or(options, "secrets", pwd::kSecretsPath)));

    const std::string pattern = option_or(options, "pattern", pwd::kDefaultPattern);
    const std::string chars1 = option_or(options, "chars1", "");
    const std::string chars2 = option_or(options, "chars2", "");
    const std::string chars3 = option_or(options, "chars3", "");

    std::ostringstream file;
    file << "seedBase=" << quoted(seed_base) << '\n'
         << "seedBaseDigest=" << keyed_digest_hex(seed_base) << '\n'
         << "pattern=" << quoted(pattern) << '\n'
         << "patternDigest=" << keyed_digest_hex(pattern) << '\n'
         << "patternChars1=" << quoted(chars1) << '\n'
         << "patternChars2=" << quoted(chars2) << '\n'
         << "patternChars3=" << quoted(chars3) << '\n'
         << "patternCharsDigest=" << keyed_digest_hex(chars1 + chars2 + chars3) << '\n'
         << "passwordTarget=" << (is_group ? "GROUP" : "USER") << '\n'
         << (is_group ? "adminGroup=" : "adminUser=") << quoted(target) << '\n'
         << "registrationUrl=" << quoted(option_or(options, "url", "")) << '\n'
         << "checkIntervalSeconds=" << interval << '\n'
         << "updateAlways=" << (options.count("update-always") != 0 ? "true" : "false") << '\n';
    std::string content = file.str();
    utils::secure_wipe(seed_base);

    try {
        if (options.count("output") != 0) {
            platform::write_file_atomically(options["output"], content, S_IRUSR | S_IWUSR);
        } else {
            out << content;
            out.flush();
        }
    } catch (...) {
        utils::secure_wipe(content);
        throw;
    }
    utils::secure_wipe(content);
    if (!out) throw std::runtime_error("writing to standard output failed");
    return 0;
}

}  // namespace admin
