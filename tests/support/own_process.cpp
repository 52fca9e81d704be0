/*
 * Finds this process's children through /proc and refuses to signal any other PID. read_stat takes
 * the state letter and the parent PID from one stat line. is_own_child compares that parent with
 * getpid, and own_children applies the same test to every numeric entry of /proc. signal_child
 * checks is_own_child before kill, so 0, -1 or another process's PID never reaches kill.
 */
#include "own_process.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace test_support {

namespace {

// The state letter and parent PID from /proc/<pid>/stat; false when it cannot be
// read. The command name may hold blanks and parentheses, so the fields are read
// after the last ')': ") S ppid ...".
bool read_stat(pid_t pid, char& state, pid_t& parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    // The line must reach the parent field. In ") S 123", the state is at close + 2 and the PID
    // starts at close + 4.
    if (close == std::string::npos || close + 4 > line.size()) return false;
    state = line[close + 2];
    parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    return true;
}

}  // namespace

bool is_own_child(pid_t pid) {
    char state;
    pid_t parent;
    return pid > 0 && read_stat(pid, state, parent) && parent == getpid();
}

std::vector<std::pair<pid_t, char>> own_children() {
    std::vector<std::pair<pid_t, char>> result;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return result;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self", and pid > 0 skips them.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        char state;
        pid_t parent;
        if (pid > 0 && read_stat(pid, state, parent) && parent == getpid()) {
            result.emplace_back(pid, state);
        }
    }
    closedir(proc);
    return result;
}

::testing::AssertionResult signal_child(pid_t pid, int sig) {
    if (pid <= 0) {
        return ::testing::AssertionFailure()
               << "refused to send signal " << sig << " to PID " << pid << ": not a process";
    }
    if (!is_own_child(pid)) {
        return ::testing::AssertionFailure() << "refused to send signal " << sig << " to PID "
                                             << pid << ": not a child of this test";
    }
    if (kill(pid, sig) != 0) {
        return ::testing::AssertionFailure()
               << "kill(" << pid << ", " << sig << "): " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
