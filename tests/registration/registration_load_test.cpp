// A thousand registration requests in a row against a loopback server, through the
// registration agent and the runner, under the daemon's own SIGCHLD and SIGHUP
// handlers, while other children end and SIGCHLD, SIGHUP and an interrupting signal
// keep arriving on both threads. Every request must log the outcome the server gave
// it, and no child may be left a zombie. The child is a small compiled stand-in for
// the interpreter (same contract), so the run stays within seconds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "platform/daemonize.h"
#include "registration/remote_ping.h"
#include "registration/url_ping_agent.h"
#include "registration_test_util.h"
#include "test_files.h"
#include "test_support.h"

extern char** environ;

namespace {

using registration_test::file_exists;
using test_support::read_file;
using test_support::test_logger;

// Answers by the request's number (from 1): every tenth from the third on 500, from the
// sixth on 404, from the ninth on a closed connection without an answer; the 150th,
// 450th and 750th hang until the runner kills the child; all others 200. Each request
// is recorded ("<answer> <path>") before it is answered.
const char kServer[] = R"(import os, sys, time, http.server as hs
count = 0
class Handler(hs.BaseHTTPRequestHandler):
    def do_GET(self):
        global count
        count += 1
        answer = {3: '500', 6: '404', 9: 'closed'}.get(count % 10, '200')
        if count % 300 == 150:
            answer = 'hang'
        with open(sys.argv[2], 'a') as record:
            record.write(answer + ' ' + self.path + '\n')
        if answer == 'hang':
            time.sleep(3)
        if answer in ('closed', 'hang'):
            self.close_connection = True
            return
        body = b'registered\n'
        self.send_response(int(answer))
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = hs.HTTPServer(('127.0.0.1', 0), Handler)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
server.serve_forever()
)";

void ignore_signal(int) {}

// The daemon's handlers as it installs them, and one more signal without SA_RESTART
// so that the runner's waits also see EINTR. Restored at the end of the scope.
class daemon_handlers {
  public:
    daemon_handlers() {
        install(SIGCHLD, process::my_sigchld_handler, SA_RESTART | SA_NOCLDSTOP, 0);
        install(SIGHUP, process::signal_handler, SA_RESTART, 1);
        install(SIGUSR1, ignore_signal, 0, 2);
    }
    ~daemon_handlers() {
        const int sigs[] = {SIGCHLD, SIGHUP, SIGUSR1};
        for (int i = 0; i < 3; ++i) sigaction(sigs[i], &_old[i], nullptr);
    }

  private:
    void install(int sig, void (*handler)(int), int flags, int slot) {
        struct sigaction sa = {};
        sa.sa_handler = handler;
        sa.sa_flags = flags;
        sigemptyset(&sa.sa_mask);
        EXPECT_EQ(sigaction(sig, &sa, &_old[slot]), 0);
    }
    struct sigaction _old[3] = {};
};

struct served {
    std::string answer;
    std::string path;
};

std::vector<served> read_record(const std::string& path) {
    std::vector<served> out;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        out.push_back(
            {line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return out;
}

TEST(RegistrationLoadTest, ThousandRequestsLogTheServersAnswersWhileSignalsArrive) {
    for (const char* var :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(var);
    }
    const test_support::temp_dir tmp("mg-registration-load");
    const std::string script = tmp.file("server.py");
    std::ofstream(script) << kServer;
    const std::string record = tmp.file("record");
    const std::string port_file = tmp.file("port");
    std::vector<std::string> args = {"python3", script, port_file, record};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t server = 0;
    if (posix_spawnp(&server, "python3", nullptr, nullptr, argv.data(), environ) != 0 ||
        server <= 0) {
        GTEST_SKIP() << "no python3 to run the loopback HTTP server";
    }
    for (int i = 0; i < 400 && !file_exists(port_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string port = read_file(port_file);
    if (port.empty()) {
        EXPECT_TRUE(test_support::signal_child(server, SIGTERM));
        waitpid(server, nullptr, 0);
        FAIL() << "the loopback server did not start";
    }

    pwd::ping_options options;
    options.interpreters = {MG_HTTP_GET_CHILD};
    // Long enough for any answered request on a loaded machine, short for a hung one.
    options.kill_after = std::chrono::seconds(2);
    const std::string address = "http://127.0.0.1:" + port;

    const int kRequests = 1000;
    std::vector<std::string> sent;
    std::vector<int> waits;
    test_logger().clear();
    std::atomic<bool> done{false};
    {
        const daemon_handlers handlers;
        pwd::url_ping_agent agent(
            [&](const std::string& request) {
                sent.push_back(request);
                pwd::ping_remote_server(request, options);
            },
            [] { return std::string("Europe/Berlin"); });
        agent.configure(address + "/register?v=1", std::string(16, '\x5a'), "load-station");

        // The registration thread, as in the daemon: one pass after another, each
        // sending one request.
        std::thread registration([&] {
            for (int i = 0; i < kRequests; ++i) waits.push_back(agent.on_elapsed());
            done = true;
        });

        // Meanwhile: children that end without anybody but the handler to reap them,
        // SIGCHLD, SIGHUP and SIGUSR1 at the registration thread, SIGHUP at this one.
        char true_path[] = "/bin/true";
        char false_path[] = "/bin/false";
        char* true_argv[] = {true_path, nullptr};
        char* false_argv[] = {false_path, nullptr};
        const int kinds[] = {SIGCHLD, SIGHUP, SIGUSR1};
        for (unsigned round = 0; !done.load(); ++round) {
            pid_t pid;
            if (round % 2 == 0) {
                posix_spawn(&pid, true_path, nullptr, nullptr, true_argv, environ);
            } else {
                posix_spawn(&pid, false_path, nullptr, nullptr, false_argv, environ);
            }
            pthread_kill(registration.native_handle(), kinds[round % 3]);
            if (round % 5 == 0) pthread_kill(pthread_self(), SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 3));
        }
        registration.join();

        EXPECT_TRUE(test_support::signal_child(server, SIGTERM));
        // Reaped by the handler, or here if it has not been yet.
        for (int i = 0; i < 100 && test_support::is_own_child(server); ++i) {
            if (waitpid(server, nullptr, WNOHANG) == server) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        // Every child that ended must be gone; the last noise children may still run.
        std::vector<std::pair<pid_t, char>> children;
        for (int i = 0; i < 250; ++i) {
            children = test_support::own_children();
            if (children.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& child : children) {
            ADD_FAILURE() << "child " << child.first << " left in state " << child.second;
        }
    }

    // What each request logged, in order: the outcome lines only.
    std::vector<std::string> outcomes;
    for (const test_support::log_line& line : test_logger().lines()) {
        if (line.message.compare(0, 20, "station registration") == 0 ||
            line.message == "station registered") {
            outcomes.push_back(line.level + " " + line.message);
        }
    }
    const std::vector<served> record_lines = read_record(record);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kRequests));
    EXPECT_EQ(waits, std::vector<int>(kRequests, 3600));
    ASSERT_EQ(record_lines.size(), static_cast<size_t>(kRequests)) << "requests the server saw";
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kRequests)) << "outcome lines logged";
    int failures = 0;
    int killed = 0;
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        EXPECT_EQ(address + record_lines[i].path, sent[i]) << "the server saw this request";
        const std::string& answer = record_lines[i].answer;
        std::string want = "ERROR station registration failed - exit status = 1";
        if (answer == "200") {
            want = "INFO station registered";
        } else if (answer == "hang") {
            want = "ERROR station registration failed - abnormal termination, signal = 9";
            ++killed;
        } else {
            ++failures;
        }
        EXPECT_EQ(outcomes[i], want) << "the server answered " << answer;
        if (::testing::Test::HasFailure() && i > 20) break;  // one fault, not a thousand lines
    }
    EXPECT_EQ(failures, 300);
    EXPECT_EQ(killed, 3);
}

}  // namespace
