// This machine's agent as the admin tool sees it: the agent's own configuration and
// seed files, read and verified as the agent reads them, and the passwords the agent
// sets from them. Shared by the subcommands that look at the local agent.
#pragma once

#include <cstdint>
#include <string>

#include "agent/config_files.h"
#include "config/configuration.h"
#include "password/PasswordGenerator.h"

namespace admin {

struct local_station {
    local_station() = default;
    ~local_station();
    local_station(const local_station&) = delete;
    local_station& operator=(const local_station&) = delete;

    pwd::config_files files;
    pwd::configuration cfg;  // as the agent has it in effect, host name included
    std::string seed;        // the station seed (raw bytes, a secret): wiped on destruction
    PasswordGenerator generator;
};

// The agent's file table; with a non-empty config_dir, the same file names in that
// directory instead of /etc/marrowgrange.
pwd::config_files local_files(const std::string& config_dir);

// Reads and verifies the configuration and seed files of `files` with the installed
// secrets. Throws std::runtime_error naming the file and the problem (missing,
// unreadable, tampered, no seed); never a value of the seed.
void load_local_station(const pwd::config_files& files, local_station& station);

// The password the agent sets for `account` on `date` (a date value).
std::string local_password(const local_station& station, const std::string& account, uint32_t date);

}  // namespace admin
