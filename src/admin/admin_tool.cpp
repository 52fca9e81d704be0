// Subcommand dispatch and the option parser the subcommands share.
#include "admin/admin_tool.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "crypto/secrets.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

namespace {

// Printed on standard output for a bare --help or -h, and on standard error when no command is
// given or the command is unknown.
const char* const kToolUsage =
    "usage: marrowgrange-admin <command> [options]\n"
    "commands:\n"
    "  import-file   write an import file that configures an agent\n"
    "  password      print an account's password for a date\n"
    "Run 'marrowgrange-admin <command> --help' for the options of a command.\n";

// One dispatch entry; usage points at the subcommand's own usage pointer, which is read only when
// help is asked for.
struct subcommand {
    const char* name;
    const char* const* usage;
    int (*run)(const std::vector<std::string>& args, command_streams io);
};

// Every subcommand, in the order the usage lists them.
const subcommand kSubcommands[] = {
    {"import-file", &kImportFileUsage, import_file_command},
    {"password", &kPasswordUsage, password_command},
};

// Exact, case-sensitive match of the first argument against the table; nullptr sends run_admin to
// its unknown-command branch.
const subcommand* find_subcommand(const std::string& name) {
    for (const subcommand& c : kSubcommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// A --help or -h anywhere in the subcommand's arguments wins before any parsing, so "password
// --date -h" prints help instead of reporting a missing value.
bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

// Walks the arguments once; a value option takes the next argument whatever it looks like, so
// "--pattern --chars1" sets pattern to "--chars1". Arguments such as "-x" or "--" are refused as
// unexpected.
option_map parse_options(const std::vector<std::string>& args,
                         const std::vector<option_spec>& specs) {
    option_map result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            throw usage_error(str::make_string("unexpected argument '", arg, "'"));
        }
        const std::string name = arg.substr(2);
        const option_spec* known = nullptr;
        // Scans every spec without stopping, so if a name were listed twice the last entry would
        // decide whether it takes a value.
        for (const auto& s : specs) {
            if (s.name == name) known = &s;
        }
        if (known == nullptr) throw usage_error(str::make_string("unknown option '", arg, "'"));
        // Checked before the value is read, so a repeated option fails even when its second copy
        // lacks a value.
        if (result.count(name) != 0) {
            throw usage_error(str::make_string("option '", arg, "' given more than once"));
        }
        if (!known->takes_value) {
            result[name] = "";
            continue;
        }
        if (i + 1 >= args.size()) {
            throw usage_error(str::make_string("option '", arg, "' needs a value"));
        }
        result[name] = args[++i];
    }
    return result;
}

// A flag, or an option given an empty value, yields "" rather than the fallback.
std::string option_or(const option_map& options, const std::string& name,
                      const std::string& fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

std::string required_option(const option_map& options, const std::string& name) {
    const auto it = options.find(name);
    if (it == options.end()) throw usage_error(str::make_string("missing option '--", name, "'"));
    return it->second;
}

std::vector<option_spec> with_common_options(std::vector<option_spec> own) {
    own.insert(own.end(), {{"seed-base", true},
                           {"seed-base-file", true},
                           {"pattern", true},
                           {"chars1", true},
                           {"chars2", true},
                           {"chars3", true},
                           {"secrets", true}});
    return own;
}

// With no --secrets the agent's default secrets path is read; the local copy is wiped once
// installed.
void install_secrets_option(const option_map& options) {
    pwd::shared_secrets secrets =
        pwd::load_shared_secrets(option_or(options, "secrets", pwd::kSecretsPath));
    pwd::install_shared_secrets(secrets);
    utils::secure_wipe(&secrets, sizeof(secrets));
}

std::string seed_base_option(option_map& options, std::istream& in) {
    const auto text = options.find("seed-base");
    const auto file = options.find("seed-base-file");
    // Comparing the two absence tests rejects both the case where neither is given and the case
    // where both are.
    if ((text == options.end()) == (file == options.end())) {
        throw usage_error("give exactly one of --seed-base and --seed-base-file");
    }
    std::string seed_base;
    if (text != options.end()) {
        seed_base = text->second;
        // The map's copy is wiped after it is copied, which is why options is taken by non-const
        // reference.
        utils::secure_wipe(text->second);
    } else if (file->second == "-") {
        std::getline(in, seed_base);
    } else {
        std::ifstream seed_file(file->second, std::ios::binary);
        if (!seed_file) {
            throw std::runtime_error(
                str::make_string("cannot read '", file->second, "': ", std::strerror(errno)));
        }
        std::getline(seed_file, seed_base);
    }
    // A file written on another system may end its line with CR LF.
    if (file != options.end() && !seed_base.empty() && seed_base.back() == '\r') {
        seed_base.pop_back();
    }
    // Checked after stripping, so a first line holding only a CR is refused too.
    if (seed_base.empty()) throw usage_error("the seed base is empty");
    return seed_base;
}

int run_admin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
    // No arguments is bad usage (usage on err, status 2); an explicit --help or -h is success
    // (usage on out, status 0).
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? err : out) << kToolUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string name = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const subcommand* command = find_subcommand(name);
    if (command == nullptr) {
        err << "marrowgrange-admin: unknown command '" << name << "'\n" << kToolUsage;
        return 2;
    }
    if (wants_help(rest)) {
        out << *command->usage;
        return 0;
    }
    try {
        return command->run(rest, command_streams{in, out, err});
    } catch (const usage_error& e) {
        err << "marrowgrange-admin " << name << ": " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        err << "marrowgrange-admin " << name << ": " << e.what() << '\n';
        return 1;
    }
}

}  // namespace admin
