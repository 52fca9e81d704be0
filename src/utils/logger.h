// The process-wide logger: an abstract interface, the global pointer that start-up
// installs once, and the three functions the rest of the system logs through.
#pragma once

#include <string>

namespace utils {

class logger {
  public:
    virtual ~logger() = default;
    virtual void setDebug(bool enableDebug) = 0;
    virtual bool isDebug() = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void info(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
};

// Null until start-up installs the file logger; never replaced while threads run.
extern logger* g_logger;

logger* get_logger();
void set_logger(logger* log);

// Each drops the message while no logger is installed.
void log_debug(const std::string& message);
// True when a logger is installed and writes DEBUG lines: lets a hot path skip
// composing a message that would be dropped.
bool debug_enabled();
void log_info(const std::string& message);
void log_error(const std::string& message);

}  // namespace utils
