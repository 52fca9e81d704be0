// The operating-system facing functions of the agent (Linux implementation in the
// linux_* units of this folder): process start-up, logger start-up, file paths,
// host facts and wide-character conversions. The agent's file table and the
// concrete password changer live with their users (agent/, accounts/).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The daemon's lock file: it holds the running daemon's PID, and the status query
// tests its lock.
extern const char* const kLockPath;

// Answers the "status" query (and exits) or daemonizes; returns only in the process
// that is to run the agent.
void init_process(int argc, char** argv);

// True when the real user ID is 0.
bool has_elevated_rights();

// The C library reads the local time zone from a file (TZ names one, or else
// default_file) at the first time conversion, with a blocking open: a FIFO there would
// hold the daemon's start-up for ever. When that file exists but is not a regular
// file, local time is set to UTC (as the C library does when the file is missing) and
// the returned text says so; "" otherwise. Call before the first time conversion.
std::string avoid_irregular_time_zone_file(const char* default_file = "/etc/localtime");

// Creates and installs the process logger for the fixed log path, with the debug
// flag and size limit taken from the environment. Call once, before any thread.
void init_logger_instance();
// "MARROWGRANGE_AGENT_DEBUG" is exactly "true", "TRUE" or "1".
bool is_debug_enabled();
// "MARROWGRANGE_AGENT_MAXLOGSIZE" parsed like strtol, at least 1000; 10000000 unset.
long max_log_size();

// The longest user or group name this system accepts.
size_t max_account_name_length();

// The host name; throws std::runtime_error("unable to get host name") on failure.
std::string get_host_name();
// The Olson time zone name, or "" when none was found. Never throws.
std::string get_timezone();
char* findDefaultTZ(char* tz, size_t tzSize);
// The first word after "tag=" in a KEY=value file, cut to valueSize - 1 characters;
// null when there is none or valueSize is 0.
char* getValue(const char* filename, const char* tag, char* value, size_t valueSize);

// UTF-8 <-> wide characters through iconv; both stop silently at the first input
// they cannot convert and return "" when no converter can be opened.
std::wstring utf8_to_wstring(const std::string& str);
std::string wstring_to_utf8(const std::wstring& str);

}  // namespace platform
