// Process start-up on Linux: the command line (status query, help, version or
// daemon), the root test.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/daemonize.h"
#include "platform/platform.h"
#include "utils/version.h"

namespace platform {

const char* const kLockPath = "/var/lock/marrowgrange-agent";

namespace {

const char* const kUsage =
    "usage: marrowgrange-agent [status | --help | --version]\n"
    "Keeps the passwords of local administrator accounts rotated. Without an argument\n"
    "(or with any other) it detaches as a daemon, takes its lock file and runs until\n"
    "SIGTERM; it needs root.\n"
    "  status     print RUNNING (exit status 1) or STOPPED (exit status 0)\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "Files:\n"
    "  /etc/marrowgrange/secrets                        shared secrets (root, mode 0600)\n"
    "  /etc/marrowgrange/marrowgrange-agent.properties  import file, taken over and deleted\n"
    "  /etc/marrowgrange/marrowgrange.conf              agent configuration\n"
    "  /etc/marrowgrange/marrowgrange-seed.conf         station seed\n"
    "  /etc/marrowgrange/settings                       MARROWGRANGE_AGENT_TIMEZONE=NAME\n"
    "  /var/lock/marrowgrange-agent                     lock file, holds the daemon's PID\n"
    "  /var/log/marrowgrange-agent.log                  log, rotated to .1\n"
    "Environment:\n"
    "  MARROWGRANGE_AGENT_DEBUG       true, TRUE or 1 writes DEBUG lines\n"
    "  MARROWGRANGE_AGENT_MAXLOGSIZE  log size in bytes before rotation (at least 1000)\n"
    "  OLSONTZ                        time zone reported when no system file names one\n";

// Prints text to standard output and ends the process: 0 when it was written.
[[noreturn]] void print_and_exit(const char* text) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    std::exit(written ? 0 : 1);
}

}  // namespace

void init_process(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) {
        // Reversed from the usual service convention on purpose: running answers 1.
        const bool running = process::is_running(kLockPath);
        std::fputs(running ? "RUNNING\n" : "STOPPED\n", stdout);
        std::fflush(stdout);
        std::exit(running ? 1 : 0);
    }
    // Asking what the program is must not start a root daemon; every other argument
    // still starts one, so init scripts that pass anything keep working.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) print_and_exit(kUsage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        static const std::string version =
            std::string("marrowgrange-agent ") + utils::kVersion + "\n";
        print_and_exit(version.c_str());
    }
    process::daemonize(kLockPath, "/");
}

bool has_elevated_rights() { return getuid() == 0; }

size_t max_account_name_length() {
    const long limit = sysconf(_SC_LOGIN_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 256;
}

}  // namespace platform
