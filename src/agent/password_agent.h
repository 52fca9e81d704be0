// The password agent: the main thread's periodic pass. It takes over import files,
// keeps the effective configuration and the station seed, runs the daily password
// update cycle and keeps the registration agent configured.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agent/config_files.h"
#include "config/configuration.h"
#include "password/PasswordGenerator.h"
#include "utils/timer.h"

namespace pwd {

class url_ping_agent;
class password_changer;

class password_agent : public utils::timer_callback {
  public:
    // Where the pass takes the current time from; tests replace it to move the date.
    using clock_function = std::function<time_t()>;

    // Takes over a pending import file or loads the configuration file, configures
    // the registration agent, then loads the seed file. Failures are logged, never
    // thrown: the agent then starts unconfigured or without a seed. Both references
    // must outlive the agent.
    password_agent(url_ping_agent& url_ping_agent, password_changer& pwd_changer,
                   const config_files& files, clock_function clock = nullptr);
    ~password_agent() override = default;

    password_agent(const password_agent&) = delete;
    password_agent& operator=(const password_agent&) = delete;

    // One pass on the main thread: looks for an import file, runs the update cycle when
    // due and hands URL, seed and host name to the registration agent. Never throws.
    // Returns the configured interval once configured, 5 before.
    int on_elapsed() override;

    // The RC4 key of user_name's password on current_date (day*1000000+month*10000+year).
    std::vector<uint8_t> compute_password_seed(uint32_t current_date,
                                               const std::string& user_name) const;
    // user_name's password on current_date as UTF-8.
    std::string compute_password(uint32_t current_date, const std::string& user_name) const;

    // One update cycle: a new password for the single target or every member of the
    // target group, one log line per account. Throws only when the group cannot be listed.
    void update_password(uint32_t current_date) const;

    // Accounts whose password could not be set since the last complete cycle ran; they
    // are tried again at most once an hour until they succeed or the date changes.
    static constexpr time_t kRetryInterval = 60 * 60;

  private:
    bool load_inital_reg_configuration();
    void on_configuration_loaded();
    // Derives the station seed from the seed base and stores it in the seed file.
    std::string update_password_seed(const std::string& seed_base, const std::string& host_name);
    uint32_t get_current_date() const;
    // The names the cycle works on: the single target, or the group's members.
    std::vector<std::string> target_accounts() const;
    // Sets each account's password, one log line each; returns the names that failed.
    std::vector<std::string> change_passwords(uint32_t current_date,
                                              const std::vector<std::string>& names) const;

    url_ping_agent& _url_ping_agent;
    password_changer& _pwd_changer;
    uint32_t _last_update = 0;
    config_files _files;
    configuration _current_cfg;
    std::string _seed;
    bool _not_configured_notified = false;
    PasswordGenerator passwordGenerator;
    clock_function _clock;
    std::vector<std::string> _failed_accounts;  // of the cycle of _last_update
    time_t _last_attempt = 0;                   // when those accounts were last tried
};

// The accounts an update cycle handles: the single target account, or the names the
// target group's entry lists. Throws what list_users_in_group throws.
std::vector<std::string> list_target_accounts(const configuration& cfg);

}  // namespace pwd
