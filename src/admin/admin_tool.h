// marrowgrange-admin: the administrator's side of the system, as a library so that
// tests drive it without a process. Subcommands:
//   import-file          writes a digest-protected import file for an agent
//   password             computes an account's password for a date, as the server
//                        does, (--local) as the agent on this machine does, or
//                        (--batch) one password per request line of a file
//   show                 prints this machine's agent configuration, verified
//   verify-registration  checks a registration request as the server receives it
//   check                tells a monitoring system whether the local accounts hold
//                        today's passwords
#pragma once

#include <iostream>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace admin {

// Bad usage: the text is printed as one line on standard error, exit status 2.
class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct option_spec {
    std::string name;  // without the leading "--"
    bool takes_value;
};

typedef std::map<std::string, std::string> option_map;

// Parses "--name value" and "--name" flags. Returns name -> value ("" for flags).
// Throws usage_error for an unknown option, a missing value, a repeated option or
// a positional argument.
option_map parse_options(const std::vector<std::string>& args,
                         const std::vector<option_spec>& specs);

// The option's value, or fallback when it was not given.
std::string option_or(const option_map& options, const std::string& name,
                      const std::string& fallback);
// The option's value; throws usage_error when it was not given.
std::string required_option(const option_map& options, const std::string& name);

// Whether a command takes an empty seed base. The agent accepts one from a valid import
// file, so what derives from it must too; writing a new import file need not.
enum class empty_seed_base { refuse, accept };

// The seed base of a command: "--seed-base TEXT", or "--seed-base-file FILE" whose
// first line is the seed base ("-" reads `in`). The file form keeps the secret out of
// the process list, where any local user could read it. Exactly one of the two must
// be given, and the seed base must not be empty unless `empty` accepts it; throws
// usage_error otherwise and std::runtime_error when the file cannot be read. The
// option's own copy of the text is wiped.
std::string seed_base_option(option_map& options, std::istream& in,
                             empty_seed_base empty = empty_seed_base::refuse);

// The options every subcommand that derives or writes secrets takes: the seed base
// (two forms), the pattern, the three character sets and the secrets file; `own`
// lists the subcommand's other options.
std::vector<option_spec> with_common_options(std::vector<option_spec> own);

// Loads the secrets file of "--secrets" (default: the agent's) and installs it.
void install_secrets_option(const option_map& options);

// Where a subcommand reads and writes: the process's standard streams in operation.
// `err` takes warnings and the lines of a command that reports some failures and goes
// on (batch mode); a failure that ends the command is thrown instead.
struct command_streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err = std::cerr;
};

// Runs the tool on argv-style arguments (without the program name); returns the exit
// status: 0 success, 1 failure, 2 bad usage.
int run_admin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);

// The subcommands; args exclude the subcommand's name. Each throws usage_error for bad
// usage and std::runtime_error for other failures.
int import_file_command(const std::vector<std::string>& args, command_streams io);
int password_command(const std::vector<std::string>& args, command_streams io);
int show_command(const std::vector<std::string>& args, command_streams io);
int verify_registration_command(const std::vector<std::string>& args, command_streams io);

// Returns the monitoring plugin status (0 to 3) and never throws: its own bad usage is
// UNKNOWN (3), not 2.
int check_command(const std::vector<std::string>& args, command_streams io);

extern const char* const kImportFileUsage;
extern const char* const kPasswordUsage;
extern const char* const kShowUsage;
extern const char* const kVerifyRegistrationUsage;
extern const char* const kCheckUsage;

}  // namespace admin
