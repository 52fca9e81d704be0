// Placeholder until the password command lands.
#include <stdexcept>

#include "admin/admin_tool.h"

namespace admin {

const char* const kPasswordUsage = "usage: marrowgrange-admin password (not available yet)\n";

int password_command(const std::vector<std::string>&, std::ostream&) {
    throw std::runtime_error("not available yet");
}

}  // namespace admin
