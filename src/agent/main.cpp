// marrowgrange-agent: detaches as a daemon, installs the logger, loads the shared
// secrets and wires the long-lived objects together; the two loops then run for
// the rest of the process's life and only a signal ends it.
#include <unistd.h>

#include <exception>
#include <string>

#include "accounts/pam_password_changer.h"
#include "agent/config_files.h"
#include "agent/password_agent.h"
#include "crypto/secrets.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "registration/url_ping_agent.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/timer.h"
#include "utils/version.h"

namespace {

void run_agents() {
    pwd::url_ping_agent url_ping_agent;
    platform::password_changer_t pwd_changer;
    pwd::password_agent agent(url_ping_agent, pwd_changer,
                              platform::get_configuration_files_paths());
    utils::log_debug("Agent object created");

    utils::run_with_sleep_async(url_ping_agent);
    utils::run_with_sleep(agent);

    // Not reached in operation: the password agent never ends its loop. Were it to,
    // the registration thread (never joined) could still be using url_ping_agent and
    // the logger, so leave without running any destructor; every line is flushed.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // First: daemonizing closes every descriptor and changes directory, and the
        // banner must carry the daemon's PID.
        platform::init_process(argc, argv);
        // Before the first log line, whose time stamp is the first time conversion.
        const std::string time_zone_problem = platform::avoid_irregular_time_zone_file();
        platform::init_logger_instance();

        utils::log_info(str::make_string("marrowgrange-agent ", utils::kVersion,
                                         " started [PID:", getpid(), "]"));
        if (!time_zone_problem.empty()) utils::log_error(time_zone_problem);
        if (!platform::has_elevated_rights()) {
            utils::log_error(
                "This process is not running under root user. It may not work correctly.");
        }
        // Whoever could write the directory could replace every file the agent trusts.
        platform::check_private_directory(pwd::kConfigDirectory);
        // The secrets key every digest and password: without them nothing can work.
        pwd::install_shared_secrets(pwd::load_shared_secrets(pwd::kSecretsPath));

        utils::log_debug("Before object created");
        run_agents();
    } catch (const std::exception& e) {
        utils::log_error(str::make_string("Fatal error: ", e.what()));
        return 1;
    } catch (...) {
        utils::log_error("Unknown exception occured");
        return 2;
    }
    return 0;
}
