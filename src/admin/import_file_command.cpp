// Placeholder until the import-file command lands.
#include <stdexcept>

#include "admin/admin_tool.h"

namespace admin {

const char* const kImportFileUsage = "usage: marrowgrange-admin import-file (not available yet)\n";

int import_file_command(const std::vector<std::string>&, std::ostream&) {
    throw std::runtime_error("not available yet");
}

}  // namespace admin
