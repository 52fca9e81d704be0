// The runner under the daemon's SIGCHLD handler: while other children end and signals
// arrive, every request must still log its own child's status, and no child may be
// left a zombie. Runs in a binary of its own because it installs process-wide handlers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "platform/daemonize.h"
#include "registration/remote_ping.h"
#include "registration_test_util.h"
#include "test_files.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace registration_test;
using test_support::test_logger;

void ignore_signal(int) {}

TEST(RemotePingSigchldTest, RunnerKeepsItsChildsStatusWhileOthersAreReaped) {
    struct sigaction chld = {}, usr = {}, old_chld = {}, old_usr = {};
    chld.sa_handler = process::my_sigchld_handler;
    chld.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&chld.sa_mask);
    usr.sa_handler = ignore_signal;
    sigemptyset(&usr.sa_mask);  // no SA_RESTART: interrupts the runner's calls with EINTR
    ASSERT_EQ(sigaction(SIGCHLD, &chld, &old_chld), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &usr, &old_usr), 0);

    const test_support::temp_dir tmp("mg-registration");
    const std::string dir = tmp.path();
    // The exit status comes from the URL, so alternate requests expect 0 and 3.
    write_fake_interpreter(dir, "python3", "case \"$(cat)\" in *fail*) exit 3 ;; esac; exit 0");
    pwd::ping_options options;
    options.search_path = dir;

    // Other children that end at random moments, never waited for by anyone but the
    // handler, and signals aimed at the process.
    std::atomic<bool> stop{false};
    const pid_t self = getpid();
    std::thread noise([&] {
        char true_path[] = "/bin/true";
        char* argv[] = {true_path, nullptr};
        while (!stop.load()) {
            pid_t pid;
            posix_spawn(&pid, true_path, nullptr, nullptr, argv, environ);
            kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const int kRequests = 60;
    std::vector<std::string> results;
    for (int i = 0; i < kRequests; ++i) {
        test_logger().clear();
        const bool fail = i % 2 == 1;
        pwd::ping_remote_server(fail ? "http://h/?fail=1" : "http://h/?ok=1", options);
        std::vector<test_support::log_line> lines = test_logger().lines();
        results.push_back(lines.empty() ? "nothing" : lines.back().message);
    }
    stop = true;
    noise.join();

    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(results[i], i % 2 == 1 ? "station registration failed - exit status = 3"
                                         : "station registered")
            << "request " << i;
    }

    // The last /bin/true children may still be running; every one that ended must
    // have been reaped by the handler.
    std::vector<std::pair<pid_t, char>> children;
    for (int i = 0; i < 100; ++i) {
        children = test_support::own_children();
        if (children.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& child : children) {
        ADD_FAILURE() << "child " << child.first << " left in state " << child.second;
    }

    sigaction(SIGCHLD, &old_chld, nullptr);
    sigaction(SIGUSR1, &old_usr, nullptr);
}

}  // namespace
