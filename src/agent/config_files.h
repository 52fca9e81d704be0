// The fixed table of the agent's three files.
#pragma once

#include <string>

namespace pwd {

// The directory of the agent's files and its secrets file.
constexpr const char* kConfigDirectory = "/etc/marrowgrange";

struct config_files {
    std::string reg_path;     // import file dropped in by an administrator
    std::string seed_path;    // seed file written by the agent
    std::string config_path;  // agent configuration file written by the agent
};

}  // namespace pwd

namespace platform {

// A new object with the three fixed paths.
pwd::config_files get_configuration_files_paths();

}  // namespace platform
