// The HTTP GET runner. The request runs in a child interpreter started with
// posix_spawn. The URL carries the registration proof (nonce and digest), so it is not
// an argument, which every local user can read in /proc/<pid>/cmdline: the script
// reads it from its standard input, an unnamed in-memory file of ours, so no
// character of it can change what runs either. The child gets no descriptor beyond
// 0-2, default signal handling and a time limit.
#include "registration/remote_ping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/daemonize.h"
#include "utils/logger.h"
#include "utils/make_string.h"

extern char** environ;

namespace pwd {
namespace {

// One line on purpose, so that the logged command stays one log line. It runs on
// Python 3 (urllib.request) and Python 2 (urllib2); the request itself is bounded at
// 60 seconds, and of the body, which nobody examines, at most 64 KiB is read. The URL
// is standard input as bytes, decoded as Python 3 decodes an argument. On failure it
// prints the error and re-raises: exit status 1. Its argument is a time limit of its
// own (an alarm, whose default action ends it): a child whose daemon has gone is no
// longer killed by it, and a server that drips its answer would keep it for ever.
const char kGetScript[] =
    R"(exec("import sys,os,signal\nsignal.alarm(int(sys.argv[1]))\ntry:\n)"
    R"( import urllib.request as u\nexcept ImportError:\n)"
    R"( import urllib2 as u\na=getattr(sys.stdin,'buffer',sys.stdin).read()\n)"
    R"(if bytes is not str:a=os.fsdecode(a)\ntry:\n r=u.urlopen(a,timeout=60)\n)"
    R"( o=getattr(sys.stdout,'buffer',sys.stdout)\n o.write(r.read(65536)+b'\\n')\n)"
    R"(except Exception as e:\n print(e)\n raise\n"))";

// A shell reports a command it cannot start as exit status 127; so do we.
const int kNotStartedStatus = 127 << 8;

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first of names found on the search path, as a full path; "" when none is.
std::string find_interpreter(const ping_options& options) {
    std::string path = options.search_path;
    if (path.empty()) {
        const char* env_path = getenv("PATH");
        path = env_path != nullptr ? env_path : "/usr/bin:/bin";
    }
    for (const std::string& name : options.interpreters) {
        if (name.find('/') != std::string::npos) {
            if (is_executable_file(name)) return name;
            continue;
        }
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(start, end - start);
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (is_executable_file(candidate)) return candidate;
            start = end + 1;
        }
    }
    return std::string();
}

// Arguments are quoted like a shell would need them, so the logged line reads back
// unambiguously; what runs is the argument vector itself, never a shell.
std::string quote_for_log(const std::string& arg) {
    bool plain = !arg.empty();
    for (char c : arg) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string("-_./:=@%+,").find(c) != std::string::npos;
        if (!safe) plain = false;
    }
    if (plain) return arg;
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += quote_for_log(arg);
    }
    return line;
}

// An unnamed in-memory file holding text up to its first NUL (exactly what an
// argument would carry), positioned at its start; -1 on failure. Only this process
// and the child it becomes standard input of can read it.
int input_file(const std::string& text) {
    int fd = memfd_create("marrowgrange-url", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (fd <= 2) {
        // Never one of 0-2, whose dup2 onto 0 would keep close-on-exec.
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (high < 0) return -1;
        fd = high;
    }
    const char* data = text.c_str();
    size_t left = std::strlen(data);
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Starts args[0] with a clean slate and input as its standard input; returns 0 and the
// pid, or an errno value.
int spawn_child(const std::vector<std::string>& args, int input, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    rc = posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all_signals);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &no_signals);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Blocks until pid ends, through any signal. Returns its wait status or -1.
int wait_blocking(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
    }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits for pid at most limit, then kills it and collects its status.
int wait_with_limit(pid_t pid, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + limit;
    const int pidfd = open_pidfd(pid);  // close-on-exec by definition
    int status = -1;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            status = -1;
            break;
        }
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (remaining <= 0) {
            kill(pid, SIGKILL);
            status = wait_blocking(pid);
            break;
        }
        if (pidfd >= 0) {
            struct pollfd pfd = {pidfd, POLLIN, 0};
            poll(&pfd, 1, static_cast<int>(remaining < 60000 ? remaining : 60000));
        } else {
            long step_ms = remaining < 20 ? remaining : 20;
            struct timespec ts = {0, step_ms * 1000000L};
            nanosleep(&ts, nullptr);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return status;
}

}  // namespace

std::vector<std::string> ping_command(const std::string& interpreter,
                                      std::chrono::milliseconds kill_after) {
    // Twice the runner's limit: while the daemon lives, its kill always comes first.
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(kill_after).count() * 2;
    return {interpreter, "-c", kGetScript, std::to_string(seconds < 1 ? 1 : seconds)};
}

void ping_remote_server(const std::string& url, const ping_options& options) {
    std::string interpreter = find_interpreter(options);
    const bool found = !interpreter.empty();
    if (!found) interpreter = options.interpreters.empty() ? "python3" : options.interpreters[0];
    const std::vector<std::string> args = ping_command(interpreter, options.kill_after);

    utils::log_debug(str::make_string("Sending HTTP GET:", url));
    // Shown with the URL where it used to be an argument; the log is root's alone.
    std::vector<std::string> shown = args;
    shown.push_back(url);
    utils::log_debug(str::make_string("executing :", command_line(shown)));

    int status = kNotStartedStatus;
    if (found) {
        // Until our own waitpid has the status, the SIGCHLD handler must not take it.
        process::set_waited_child(-1);
        pid_t pid = 0;
        const int input = input_file(url);
        if (input >= 0 && spawn_child(args, input, pid) == 0) {
            process::set_waited_child(pid);
            status = wait_with_limit(pid, options.kill_after);
        }
        if (input >= 0) close(input);
        process::set_waited_child(0);
        // Children that ended while the handler had to hold back are collected now.
        process::reap_unwaited_children();
    }
    log_status(status);
}

}  // namespace pwd

void log_status(int status) {
    if (status == -1) return;
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) {
            utils::log_info("station registered");
        } else {
            utils::log_error(
                str::make_string("station registration failed - exit status = ", code));
        }
    } else if (WIFSIGNALED(status)) {
        utils::log_error(str::make_string(
            "station registration failed - abnormal termination, signal = ", WTERMSIG(status)));
    }
}
