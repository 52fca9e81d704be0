// Daemon process control: one fork, a new session, the null device on 0-2, the
// single-instance lock file and the signal handlers. Nothing here logs: it all runs
// before the logger exists, and the handlers may only make async-signal-safe calls.
#include "platform/daemonize.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace process {

namespace {

// Read by the SIGCHLD handler, so it must be lock-free to be signal-safe.
std::atomic<pid_t> g_waited_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "pid_t atomic must be lock-free");

// Tries to replace whatever is at the lock path; a later attempt looks again.
constexpr int kLockAttempts = 5;

// A lock file found at the path may be used only when it is plainly ours: a regular
// file of our user with a single name (a hard link could point our write elsewhere),
// that nobody else can open (an open descriptor is enough to hold a record lock that
// keeps ours away).
bool is_own_lock_file(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return false;
    if ((st.st_mode & S_IRWXO) != 0) return false;
    return (st.st_mode & S_IRWXG) == 0 || st.st_gid == getegid();
}

// Moves a directory that cannot be removed (it holds something) to a free name beside
// it, whole and unread: its owner loses nothing, and the path is free. Entering a tree
// another user controls to empty it would invite link tricks.
void move_aside(const char* path) {
    char aside[4096];
    for (unsigned n = 0; n < 100; ++n) {
        const int len = std::snprintf(aside, sizeof aside, "%s.foreign.%d.%u", path,
                                      static_cast<int>(getpid()), n);
        if (len < 0 || static_cast<size_t>(len) >= sizeof aside) return;
        if (renameat2(AT_FDCWD, path, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) return;
        if (errno != EEXIST) return;
    }
}

// Removes what is at the path unless it is, by now, a lock file of ours: another
// instance starting at the same moment may just have replaced the same foreign file,
// and its new file must stay. seen, when known, is what was looked at before.
void remove_foreign(const char* path, const struct stat* seen) {
    struct stat now;
    if (lstat(path, &now) != 0 || is_own_lock_file(now)) return;
    if (seen != nullptr && (now.st_dev != seen->st_dev || now.st_ino != seen->st_ino)) return;
    if (S_ISDIR(now.st_mode)) {
        // Anybody may create a directory in the shared lock directory and put a file
        // into it; it must not keep the agent from starting.
        if (rmdir(path) != 0 && (errno == ENOTEMPTY || errno == EEXIST)) move_aside(path);
    } else {
        unlink(path);
    }
}

// A descriptor on our own lock file at path, or -1. The lock directory is writable by
// every user (sticky /run/lock), so anything else found there (another user's file,
// a link, a FIFO, a directory) is replaced by a file we create exclusively; opening
// never follows a link nor blocks on a FIFO.
int open_own_lock_file(const char* path) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            const bool looked = fstat(fd, &st) == 0;
            if (looked && is_own_lock_file(st)) return fd;
            close(fd);
            remove_foreign(path, looked ? &st : nullptr);
        } else if (errno != ENOENT) {
            remove_foreign(path, nullptr);
        }
        const int created =
            open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640);
        if (created >= 0) return created;
        // EEXIST: something appeared in between; look at it in the next attempt.
    }
    return -1;
}

// Opens (or creates) the lock file and takes the lock; ends the process when it
// cannot.
void take_lock_file(const char* lockPIDFile) {
    const int fd = open_own_lock_file(lockPIDFile);
    if (fd < 0) _exit(1);
    // The file is ours, so a lock on it is held by another instance: leave silently.
    if (lockf(fd, F_TLOCK, 0) != 0) _exit(0);
    // Truncate only once the lock is ours, so a shorter PID leaves no older digits.
    if (ftruncate(fd, 0) != 0) {
        // Ignored like a failed PID write: the text is informational only.
    }
    char text[32];
    const int len = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    if (len > 0 && pwrite(fd, text, static_cast<size_t>(len), 0) < 0) {
        // Ignored: nothing reads the PID back.
    }
    // fd stays open for the life of the process: closing it would drop the lock.
}

void detach(const char* workingDir) {
    const pid_t pid = fork();
    if (pid < 0) _exit(1);
    if (pid > 0) _exit(0);  // the caller's shell sees success at once

    setsid();
    for (int fd = getdtablesize(); fd >= 0; --fd) close(fd);
    // Descriptors 0, 1 and 2 in turn: nothing the daemon writes reaches a terminal.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        if (dup(null_fd) < 0 || dup(null_fd) < 0) {
            // Ignored: a daemon without standard streams still works.
        }
    }
    umask(027);
    if (chdir(workingDir) != 0) {
        // Ignored: the daemon uses absolute paths only.
    }
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = my_sigchld_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);

    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);

    struct sigaction term {};
    term.sa_handler = signal_handler;
    sigemptyset(&term.sa_mask);
    term.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGTERM, SIGABRT, SIGSEGV}) sigaction(sig, &term, nullptr);
}

}  // namespace

void daemonize(const char* lockPIDFile, const char* workingDir) {
    // Started by init: stay in the foreground, unlocked and without handlers.
    if (getppid() == 1) return;

    // Being PID 1 ourselves (a container's or PID namespace's init), getppid() reads 0.
    // Forking would let the parent, and with it the whole namespace, end; so stay in
    // the foreground as under init, but with handlers: PID 1 ignores every signal that
    // has none, and SIGTERM could not stop it otherwise.
    if (getpid() != 1) {
        detach(workingDir);
        if (lockPIDFile != nullptr) take_lock_file(lockPIDFile);
    }
    install_handlers();
}

bool is_running(const char* lockPIDFile) {
    // Neither a link nor a FIFO planted in the shared lock directory may answer for
    // the agent or hang the query: only a lock on a regular file of root (or of the
    // asking user, who could plant nothing that fools anybody else) counts.
    const int fd = open(lockPIDFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid())) {
        // Only a conflicting lock answers EACCES or EAGAIN; any other failure of the
        // test says nothing about a running agent.
        locked = lockf(fd, F_TEST, 0) != 0 && (errno == EACCES || errno == EAGAIN);
    }
    close(fd);
    return locked;
}

void signal_handler(int sig) {
    // _exit only: the handler may interrupt either thread anywhere, and every log line
    // is already flushed.
    switch (sig) {
        case SIGTERM:
            _exit(0);
        case SIGABRT:
            _exit(1);
        case SIGSEGV:
            _exit(2);
        default:
            break;  // SIGHUP: no effect beyond ending a sleep early
    }
}

void my_sigchld_handler(int) { reap_unwaited_children(); }

void set_waited_child(pid_t pid) { g_waited_child.store(pid); }

void reap_unwaited_children() {
    const int saved_errno = errno;
    for (;;) {
        if (g_waited_child.load() == -1) break;  // a start is in progress
        siginfo_t info{};
        // Peek without reaping, so the runner's child is never consumed here.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            break;
        }
        // Read again after the peek: the runner announces -1 before it starts a child,
        // so if the peek saw that child this read sees -1 or its pid, never a stale 0.
        const pid_t waited = g_waited_child.load();
        if (waited == -1 || info.si_pid == waited) break;  // the runner reaps, then calls us
        if (waitpid(info.si_pid, nullptr, WNOHANG) <= 0) break;
    }
    errno = saved_errno;
}

}  // namespace process
