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
#include "config/keys.h"
#include "config/reg_file_parser.h"
#include "crypto/compute_digest.h"
#include "crypto/hex_encode.h"
#include "crypto/secrets.h"
#include "password/pattern.h"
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
    // Only '"' and '\' are escaped, so a line feed stays a raw byte inside the quotes: a"b\c
    // becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Upper-case hexadecimal of the keyed digest the agent checks.
std::string keyed_digest_hex(const std::string& value) {
    const hash::md5::result r = pwd::secret_digest(value);
    return hex_encode(r.value, r.size());
}

// One "key=value" line.
void put(std::ostream& file, const char* key, const std::string& value) {
    // Writes the value as given. Callers quote the texts, while the mode, the interval, the
    // digests and the true/false flag go in bare.
    file << key << '=' << value << '\n';
}

int32_t parse_interval(const std::string& text) {
    // Allows at most ten characters, all decimal digits, so std::stoll cannot overflow: the
    // largest is 9999999999. A sign, a blank or an empty text is refused before any conversion.
    bool digits_only = !text.empty() && text.size() <= 10;
    for (char c : text) digits_only = digits_only && std::isdigit(static_cast<unsigned char>(c));
    if (digits_only) {
        const long long v = std::stoll(text);
        // The range check then catches zero and ten-digit values above INT32_MAX: "0" and
        // "2147483648" both throw, while "060" gives 60.
        if (v >= 1 && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    throw usage_error(
        str::make_string("--interval needs a positive decimal integer, not '", text, "'"));
}

}  // namespace

int import_file_command(const std::vector<std::string>& args, command_streams io) {
    option_map options = parse_options(args, with_common_options({{"user", true},
                                                                  {"group", true},
                                                                  {"url", true},
                                                                  {"interval", true},
                                                                  {"update-always", false},
                                                                  {"output", true}}));

    const bool has_user = options.count("user") != 0;
    const bool is_group = options.count("group") != 0;
    // Equal flags mean both or neither were given; both cases are refused.
    if (has_user == is_group) throw usage_error("give exactly one of --user and --group");
    const std::string target = is_group ? options["group"] : options["user"];
    if (target.empty()) throw usage_error(is_group ? "--group is empty" : "--user is empty");
    // account_name_problem returns null for an acceptable name and otherwise the text of the
    // problem, which becomes the message.
    if (const char* problem = pwd::account_name_problem(target)) {
        throw usage_error(str::make_string(is_group ? "--group" : "--user", ": ", problem));
    }
    // The agent keeps these values in its configuration file, which cannot hold every text.
    for (const char* name : {"pattern", "chars1", "chars2", "chars3", "url"}) {
        // An absent option is checked as the empty text.
        if (!pwd::reads_back_unchanged(option_or(options, name, ""))) {
            throw usage_error(str::make_string(
                "--", name,
                ": a blank at either end or a line break does not survive the agent's "
                "configuration file"));
        }
    }
    std::string seed_base = seed_base_option(options, io.in);
    utils::wipe_on_exit<std::string> wipe_seed_base(seed_base);
    const int32_t interval =
        options.count("interval") != 0 ? parse_interval(options["interval"]) : 60;

    // Done before the file is built, so every keyed digest below is computed after the secrets are
    // installed.
    install_secrets_option(options);

    // Written and digested exactly as given; only an absent option gets the default.
    const std::string pattern = option_or(options, "pattern", pwd::kDefaultPattern);
    const std::string chars1 = option_or(options, "chars1", "");
    const std::string chars2 = option_or(options, "chars2", "");
    const std::string chars3 = option_or(options, "chars3", "");

    std::ostringstream file;
    // Each digest line follows the value it covers and is computed over the raw value, not its
    // quoted form.
    put(file, pwd::keys::kSeedBase, quoted(seed_base));
    put(file, pwd::keys::kSeedBaseDigest, keyed_digest_hex(seed_base));
    put(file, pwd::keys::kPattern, quoted(pattern));
    put(file, pwd::keys::kPatternDigest, keyed_digest_hex(pattern));
    put(file, pwd::keys::kPatternChars1, quoted(chars1));
    put(file, pwd::keys::kPatternChars2, quoted(chars2));
    put(file, pwd::keys::kPatternChars3, quoted(chars3));
    // One digest covers all three character sets, taken as their concatenation in the order 1, 2,
    // 3.
    put(file, pwd::keys::kPatternCharsDigest, keyed_digest_hex(chars1 + chars2 + chars3));
    // The mode line decides which name key follows, so the file holds exactly one of the user and
    // group keys.
    put(file, pwd::keys::kPasswordTarget, is_group ? pwd::keys::kModeGroup : pwd::keys::kModeUser);
    put(file, is_group ? pwd::keys::kAdminGroup : pwd::keys::kAdminUser, quoted(target));
    put(file, pwd::keys::kRegistrationUrl, quoted(option_or(options, "url", "")));
    put(file, pwd::keys::kCheckIntervalSeconds, std::to_string(interval));
    put(file, pwd::keys::kUpdateAlways, options.count("update-always") != 0 ? "true" : "false");
    // content is a copy of the stream's text and is wiped on every exit from here on.
    std::string content = file.str();
    utils::wipe_on_exit<std::string> wipe_content(content);
    // The stream's own buffer holds the seed base too.
    file.str(std::string(content.size(), '\0'));

    if (options.count("output") != 0) {
        // S_IRUSR | S_IWUSR is mode 0600: only the owner may read or write the file, which holds
        // the seed base in clear.
        platform::write_file_atomically(options["output"], content, S_IRUSR | S_IWUSR);
    } else {
        io.out << content;
        io.out.flush();
    }
    // Checked after the flush, so a failed write to standard output becomes an error and does not
    // exit with status 0.
    if (!io.out) throw std::runtime_error("writing to standard output failed");
    return 0;
}

}  // namespace admin
