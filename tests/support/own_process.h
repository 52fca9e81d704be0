// Signals for tests that start processes. As root, kill(-1, ...) ends every process on
// the machine and kill(0, ...) every process in the group, so a PID from a failed
// look-up (fork's -1, a lock file's garbage) must never reach kill: every signal a
// test sends goes through signal_child, which checks the PID first.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace test_support {

// True when pid is above 0 and the kernel names this process as its parent: a child
// the test started, or an orphan re-parented to the test as child subreaper.
bool is_own_child(pid_t pid);

// This process's children as (pid, state letter from /proc, 'Z' for a zombie).
std::vector<std::pair<pid_t, char>> own_children();

// Sends sig to pid only when is_own_child(pid); refuses anything else without
// signalling. Use as ASSERT_TRUE(signal_child(pid, SIGTERM)).
::testing::AssertionResult signal_child(pid_t pid, int sig);

}  // namespace test_support
