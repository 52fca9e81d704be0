// Logger start-up: the process logger is a function-local static file logger on the
// fixed log path, configured once from the environment before any second thread.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "utils/file_logger.h"
#include "utils/logger.h"

namespace platform {

namespace {

const char* const kLogFile = "/var/log/marrowgrange-agent.log";
const char* const kDebugVariable = "MARROWGRANGE_AGENT_DEBUG";
const char* const kMaxSizeVariable = "MARROWGRANGE_AGENT_MAXLOGSIZE";
const long kSmallestMaxSize = 1000;

}  // namespace

void init_logger_instance() {
    // Constructed on the first call and kept until exit: callers cache its address.
    static utils::file_logger instance(kLogFile);
    instance.setDebug(is_debug_enabled());
    instance.setMaxSize(max_log_size());
    utils::set_logger(&instance);
}

bool is_debug_enabled() {
    const char* value = std::getenv(kDebugVariable);
    if (value == nullptr) return false;
    return std::strcmp(value, "true") == 0 || std::strcmp(value, "TRUE") == 0 ||
           std::strcmp(value, "1") == 0;
}

long max_log_size() {
    const char* value = std::getenv(kMaxSizeVariable);
    if (value == nullptr) return utils::file_logger::DEFAULT_MAX_SIZE;
    // strtol semantics on purpose: leading blanks and a sign, stop at the first
    // non-digit, no digits is 0, overflow saturates.
    const long size = std::strtol(value, nullptr, 10);
    return size < kSmallestMaxSize ? kSmallestMaxSize : size;
}

}  // namespace platform
