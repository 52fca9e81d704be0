// Daemon process control: detaching, the single-instance lock file and the signal
// handlers (the process namespace).
#pragma once

#include <sys/types.h>

namespace process {

// Detaches from the terminal, takes the lock file (when lockPIDFile is not null) and
// installs the signal handlers. May end the process (failed fork, lock unavailable).
// Anything at the lock path that is not our own lock file is replaced by a new one.
void daemonize(const char* lockPIDFile, const char* workingDir);

// True when another process holds a lock on the file, which must be a regular file
// of root (or of the asking user) reached without following a link.
bool is_running(const char* lockPIDFile);

void signal_handler(int sig);
void my_sigchld_handler(int sig);

// The child that the HTTP GET runner waits for itself, which the SIGCHLD handler must
// leave alone: 0 none, -1 a start is in progress (reap nothing), otherwise its pid.
void set_waited_child(pid_t pid);

// Reaps terminated children that nobody waits for, without blocking.
// Async-signal-safe; called by the SIGCHLD handler and by the runner after its wait.
void reap_unwaited_children();

}  // namespace process
