// The password agent's passes, the configuration takeover and the update cycle. The
// derivation itself lives in password_derivation so the admin tool computes the very
// same passwords.
#include "agent/password_agent.h"

#include <time.h>

#include <exception>
#include <system_error>

#include "accounts/group.h"
#include "accounts/password_changer.h"
#include "config/reg_file_parser.h"
#include "crypto/compute_digest.h"
#include "password/password_derivation.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "registration/url_ping_agent.h"
#include "utils/logger.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {
const int kUnconfiguredWait = 5;
}  // namespace

password_agent::password_agent(url_ping_agent& url_ping_agent, password_changer& pwd_changer,
                               const config_files& files, clock_function clock)
    : _url_ping_agent(url_ping_agent),
      _pwd_changer(pwd_changer),
      _files(files),
      _clock(clock ? std::move(clock) : clock_function([] { return time(nullptr); })) {
    // A daemon killed while writing leaves its temporary files (one may hold a seed).
    platform::remove_stale_temporaries(_files.config_path);
    platform::remove_stale_temporaries(_files.seed_path);
    // So does a writer of the import file killed before its rename, with a seed base
    // inside; one still writing keeps its file.
    platform::remove_abandoned_temporaries(_files.reg_path);
    try {
        if (!load_inital_reg_configuration()) {
            _current_cfg = load_configuration(_files.config_path);
            on_configuration_loaded();
        }
        _url_ping_agent.configure(_current_cfg.registration_url, _seed, _current_cfg.host_name);
        on_configuration_loaded();
    } catch (const std::exception& e) {
        utils::log_error(str::make_string("Failed to load configuration file: ", _files.config_path,
                                          " ", e.what()));
    }
    load_seed(_seed, _files.seed_path);
}

int password_agent::on_elapsed() {
    const time_t now = _clock();
    const uint32_t current_date = local_date_value(now);
    try {
        const bool loaded = load_inital_reg_configuration();
        if (_current_cfg.is_configured) {
            _not_configured_notified = false;
            if (_seed.empty()) {
                utils::log_error(str::make_string(
                    "Failed to read password seed file, put the intial configuration file to: ",
                    _files.reg_path));
            } else if (loaded || _current_cfg.update_always || _last_update != current_date) {
                _last_attempt = now;
                _failed_accounts = change_passwords(current_date, target_accounts());
                _last_update = current_date;
            } else if (!_failed_accounts.empty() && now - _last_attempt >= kRetryInterval) {
                // The server hands out today's password already: a failed account must
                // not wait for tomorrow, nor fill the log at every pass.
                _last_attempt = now;
                _failed_accounts = change_passwords(current_date, _failed_accounts);
            }
        } else if (!_not_configured_notified) {
            utils::log_error(str::make_string(
                "Password agent is not configured, put the intial configuration file to ",
                _files.reg_path));
            _not_configured_notified = true;
        }
        _url_ping_agent.configure(_current_cfg.registration_url, _seed, _current_cfg.host_name);
    } catch (const std::exception& e) {
        utils::log_error(str::make_string("Password update failed (", e.what(), ")!"));
    } catch (...) {
        utils::log_error("Handled unkown exception!");
    }
    return _current_cfg.is_configured ? _current_cfg.update_interval : kUnconfiguredWait;
}

bool password_agent::load_inital_reg_configuration() {
    reg_configuration cfg;  // wipes the seed base when it goes
    platform::file_identity import_read;
    if (!load_reg_configuration(cfg, _files.reg_path, &import_read)) return false;
    utils::log_info(str::make_string("Loaded new configuration from '", _files.reg_path, "'..."));

    utils::log_info(str::make_string("Saving new configuration to '", _files.config_path, "'..."));
    save_configuration(imported_configuration(cfg), _files.config_path);
    // The effective configuration is what the file now says, with this host's name.
    configuration loaded = load_configuration(_files.config_path);

    utils::log_info("Updating seed base...");
    std::string seed = update_password_seed(cfg.seed_base, loaded.host_name);
    // Both files are written: only now does the import take effect in memory, so a
    // failure above leaves the previous configuration and seed in force.
    _current_cfg = loaded;
    on_configuration_loaded();
    _seed.swap(seed);
    utils::secure_wipe(seed);

    // Only now may the import file go, and only the version that was read: one dropped
    // in meanwhile is taken over at the next pass.
    try {
        platform::remove_if_unchanged(_files.reg_path, import_read);
    } catch (const std::system_error&) {
        utils::log_error(
            str::make_string("Unable to delete imported configuration file: ", _files.reg_path));
    }
    utils::log_info("Configuration successfully updated.");
    return true;
}

void password_agent::on_configuration_loaded() {
    set_user_chars(passwordGenerator, _current_cfg.pattern_chars_1, _current_cfg.pattern_chars_2,
                   _current_cfg.pattern_chars_3);
}

std::string password_agent::update_password_seed(const std::string& seed_base,
                                                 const std::string& host_name) {
    std::string seed = compute_seed(seed_base, host_name);
    utils::wipe_on_exit<std::string> wipe_on_failure(seed);
    save_seed(seed, _files.seed_path);
    std::string result;
    result.swap(seed);
    return result;
}

uint32_t password_agent::get_current_date() const { return local_date_value(_clock()); }

std::vector<uint8_t> password_agent::compute_password_seed(uint32_t current_date,
                                                           const std::string& user_name) const {
    return derive_password_seed(_seed, _current_cfg.is_group, current_date, user_name);
}

std::string password_agent::compute_password(uint32_t current_date,
                                             const std::string& user_name) const {
    return derive_password(_seed, _current_cfg.is_group, current_date, user_name,
                           _current_cfg.pattern, passwordGenerator);
}

std::vector<std::string> list_target_accounts(const configuration& cfg) {
    if (cfg.is_group) return list_users_in_group(cfg.password_target);
    return std::vector<std::string>{cfg.password_target};
}

void password_agent::update_password(uint32_t current_date) const {
    change_passwords(current_date, target_accounts());
}

std::vector<std::string> password_agent::target_accounts() const {
    std::vector<std::string> users = list_target_accounts(_current_cfg);
    if (_current_cfg.is_group) {
        utils::log_debug(str::make_string("loaded users from group=", _current_cfg.password_target,
                                          " count=", users.size()));
    } else {
        utils::log_debug(
            str::make_string("single user target username=", _current_cfg.password_target));
    }
    return users;
}

std::vector<std::string> password_agent::change_passwords(
    uint32_t current_date, const std::vector<std::string>& names) const {
    std::vector<std::string> failed;
    for (const std::string& name : names) {
        try {
            std::string password = compute_password(current_date, name);
            utils::wipe_on_exit<std::string> wipe(password);
            _pwd_changer.change_password(name, password);
            utils::log_info(str::make_string("Changed password for user '", name, "'."));
            continue;
        } catch (const std::exception& e) {
            utils::log_error(
                str::make_string("Failed to change password for '", name, "' (", e.what(), ")!"));
        } catch (...) {
            utils::log_error(
                str::make_string("Failed to change password for '", name, "' (uknown error)!"));
        }
        failed.push_back(name);
    }
    return failed;
}

}  // namespace pwd
