// Process start-up on Linux: the command line (status query or daemon), the root
// test.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/daemonize.h"
#include "platform/platform.h"

namespace platform {

const char* const kLockPath = "/var/lock/marrowgrange-agent";

void init_process(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) {
        // Reversed from the usual service convention on purpose: running answers 1.
        const bool running = process::is_running(kLockPath);
        std::fputs(running ? "RUNNING\n" : "STOPPED\n", stdout);
        std::fflush(stdout);
        std::exit(running ? 1 : 0);
    }
    process::daemonize(kLockPath, "/");
}

bool has_elevated_rights() { return getuid() == 0; }

size_t max_account_name_length() {
    const long limit = sysconf(_SC_LOGIN_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 256;
}

}  // namespace platform
