// The HTTP GET runner: sends the registration request through a child interpreter
// and logs the outcome from the child's wait status. The agent speaks no HTTP itself.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pwd {

// How the child is found and how long it may run. The defaults are what the agent
// uses; tests point them at fake interpreters and short limits.
struct ping_options {
    // Names tried in order on the search path; the first one found runs.
    std::vector<std::string> interpreters{"python3", "python"};
    // Colon-separated directories to search; empty: the PATH variable.
    std::string search_path;
    // A child still running after this long is killed with SIGKILL.
    std::chrono::milliseconds kill_after = std::chrono::seconds(120);
};

// The child's argument list (interpreter name first). The URL is neither an argument
// nor part of the script text: the child reads it from its standard input. The last
// argument is the child's own time limit in seconds, twice kill_after, which ends it
// also when nobody is left to kill it.
std::vector<std::string> ping_command(const std::string& interpreter,
                                      std::chrono::milliseconds kill_after);

// Runs one GET of url in a child, waits for it and logs one line from its wait status
// ("station registered" or a failure line). Throws nothing of its own. Registration
// thread only: it waits for its own child, which the SIGCHLD handler leaves alone.
void ping_remote_server(const std::string& url, const ping_options& options = ping_options());

}  // namespace pwd

// Logs the outcome that a child's wait status shows: one line for a normal exit or a
// signal, nothing for a stopped child or -1 (no child started or waited for).
void log_status(int status);
