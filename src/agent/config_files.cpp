// The fixed table of the agent's three files under /etc/marrowgrange.
#include "agent/config_files.h"

namespace platform {

pwd::config_files get_configuration_files_paths() {
    return pwd::config_files{"/etc/marrowgrange/marrowgrange-agent.properties",
                             "/etc/marrowgrange/marrowgrange-seed.conf",
                             "/etc/marrowgrange/marrowgrange.conf"};
}

}  // namespace platform
