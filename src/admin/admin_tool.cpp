// Subcommand dispatch and the option parser the subcommands share.
#include "admin/admin_tool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

namespace {

const char* const kToolUsage =
    "usage: marrowgrange-admin <command> [options]\n"
    "commands:\n"
    "  import-file   write an import file that configures an agent\n"
    "  password      print an account's password for a date\n"
    "Run 'marrowgrange-admin <command> --help' for the options of a command.\n";

bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

std::map<std::string, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::vector<option_spec>& specs) {
    std::map<std::string, std::string> result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            throw usage_error(str::make_string("unexpected argument '", arg, "'"));
        }
        const std::string name = arg.substr(2);
        const option_spec* known = nullptr;
        for (const auto& s : specs) {
            if (s.name == name) known = &s;
        }
        if (known == nullptr) throw usage_error(str::make_string("unknown option '", arg, "'"));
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

std::string seed_base_option(std::map<std::string, std::string>& options) {
    const auto text = options.find("seed-base");
    const auto file = options.find("seed-base-file");
    if ((text == options.end()) == (file == options.end())) {
        throw usage_error("give exactly one of --seed-base and --seed-base-file");
    }
    std::string seed_base;
    if (text != options.end()) {
        seed_base = text->second;
        utils::secure_wipe(text->second);
    } else if (file->second == "-") {
        std::getline(std::cin, seed_base);
    } else {
        std::ifstream in(file->second, std::ios::binary);
        if (!in) {
            throw std::runtime_error(
                str::make_string("cannot read '", file->second, "': ", std::strerror(errno)));
        }
        std::getline(in, seed_base);
    }
    // A file written on another system may end its line with CR LF.
    if (file != options.end() && !seed_base.empty() && seed_base.back() == '\r') {
        seed_base.pop_back();
    }
    if (seed_base.empty()) throw usage_error("the seed base is empty");
    return seed_base;
}

int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? err : out) << kToolUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const char* usage = command == "import-file" ? kImportFileUsage
                        : command == "password"  ? kPasswordUsage
                                                 : nullptr;
    if (usage == nullptr) {
        err << "marrowgrange-admin: unknown command '" << command << "'\n" << kToolUsage;
        return 2;
    }
    if (wants_help(rest)) {
        out << usage;
        return 0;
    }
    try {
        return command == "import-file" ? import_file_command(rest, out)
                                        : password_command(rest, out);
    } catch (const usage_error& e) {
        err << "marrowgrange-admin " << command << ": " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        err << "marrowgrange-admin " << command << ": " << e.what() << '\n';
        return 1;
    }
}

}  // namespace admin
