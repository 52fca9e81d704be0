// The global logger pointer and the null-safe logging functions.
#include "utils/logger.h"

namespace utils {

logger* g_logger = nullptr;

// Each log function reads the pointer once into a local, so its null check and its call see the
// same value.
logger* get_logger() { return g_logger; }
void set_logger(logger* log) { g_logger = log; }

void log_debug(const std::string& message) {
    if (logger* l = get_logger()) l->debug(message);
}
// False with no logger installed, letting callers skip composing debug text.
bool debug_enabled() {
    logger* l = get_logger();
    return l != nullptr && l->isDebug();
}
void log_info(const std::string& message) {
    if (logger* l = get_logger()) l->info(message);
}
void log_error(const std::string& message) {
    if (logger* l = get_logger()) l->error(message);
}

}  // namespace utils
