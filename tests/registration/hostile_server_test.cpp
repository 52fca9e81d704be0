// The HTTP GET runner against a management server that misbehaves: one that accepts
// and never answers, drips its answer a byte a second, closes in the middle of the
// status line, the headers or the body, answers with bytes that are not HTTP, resets
// the connection, or sends a header or a body without end. Each must end in one of the
// runner's lines within the child's time limit, with the real interpreter as the
// child, and the child's memory bounded whatever the server sends. The line follows
// the status line, as ever: the body is not examined.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "registration/remote_ping.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::test_logger;

enum class behaviour {
    hang,              // reads the request and never answers
    drip,              // a whole answer, one byte a second
    close_in_status,   // "HTTP/1.1 2", then closes
    close_in_headers,  // the status line and half a header, then closes
    close_in_body,     // announces a million bytes, sends a hundred, closes
    not_http,          // binary bytes where the status line belongs
    reset,             // resets the connection instead of answering
    endless_header,    // one header line that never ends
    endless_body,      // a body without a length that never ends
};

// A loopback server on its own thread that serves every connection with one behaviour.
class hostile_server {
  public:
    explicit hostile_server(behaviour b) : _behaviour(b) {
        _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(_listener, 4) != 0 ||
            getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~hostile_server() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_listener >= 0) close(_listener);
    }
    hostile_server(const hostile_server&) = delete;
    hostile_server& operator=(const hostile_server&) = delete;

    int port() const { return _port; }
    size_t requests() const { return _requests; }
    unsigned long long bytes_sent() const { return _sent; }

  private:
    void run() {
        while (!_stop) {
            pollfd p = {_listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (read_request(fd)) {
                ++_requests;
                serve(fd);
            }
            close(fd);
        }
    }

    // Waits up to ms; false once the client has gone or the test is over.
    bool client_still_there(int fd, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!_stop && std::chrono::steady_clock::now() < until) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char c;
                if (recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return false;
            }
        }
        return !_stop;
    }

    bool read_request(int fd) {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            request.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    bool send_text(int fd, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
            _sent += static_cast<unsigned long long>(n);
        }
        return true;
    }

    // Sends chunk after chunk, up to 100 MiB, while the client reads.
    void flood(int fd, char fill) {
        const std::string chunk(64 * 1024, fill);
        for (int i = 0; i < 1600 && !_stop && send_text(fd, chunk); ++i) {
        }
    }

    void serve(int fd) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nregistered\n";
        switch (_behaviour) {
            case behaviour::hang:
                client_still_there(fd, 600000);
                break;
            case behaviour::drip:
                for (const char c : answer) {
                    if (!send_text(fd, std::string(1, c)) || !client_still_there(fd, 1000)) break;
                }
                break;
            case behaviour::close_in_status:
                send_text(fd, "HTTP/1.1 2");
                break;
            case behaviour::close_in_headers:
                send_text(fd, "HTTP/1.1 200 OK\r\nContent-Le");
                break;
            case behaviour::close_in_body:
                send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                  std::string(100, 'x'));
                break;
            case behaviour::not_http: {
                std::string junk;
                for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xff);
                send_text(fd, junk);
                break;
            }
            case behaviour::reset: {
                const linger abort_on_close = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
                break;
            }
            case behaviour::endless_header:
                if (send_text(fd, "HTTP/1.1 200 OK\r\nX-Endless: ")) flood(fd, 'h');
                break;
            case behaviour::endless_body:
                if (send_text(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")) {
                    flood(fd, 'b');
                }
                break;
        }
    }

    behaviour _behaviour;
    int _listener = -1;
    int _port = 0;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<size_t> _requests{0};
    std::atomic<unsigned long long> _sent{0};
};

bool have_python3() { return system("python3 -c pass >/dev/null 2>&1") == 0; }

TEST(HostileServerTest, EveryMisbehaviourEndsInALineWithinTheLimit) {
    if (!have_python3()) GTEST_SKIP() << "no python3 to run the request";
    // A proxy from the environment would take the loopback requests elsewhere.
    for (const char* var :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(var);
    }
    const std::string failed = "ERROR station registration failed - exit status = 1";
    const std::string killed =
        "ERROR station registration failed - abnormal termination, signal = 9";
    const struct {
        const char* name;
        behaviour what;
        std::string line;
    } cases[] = {
        // Neither ends by itself within the limit: the runner ends the child.
        {"hangs", behaviour::hang, killed},
        {"drips", behaviour::drip, killed},
        {"closes in the status line", behaviour::close_in_status, failed},
        // Once a whole status line of 200 has come, the server has taken the request:
        // the body is not examined, so an answer cut short later still counts.
        {"closes in the headers", behaviour::close_in_headers, "INFO station registered"},
        {"closes in the body", behaviour::close_in_body, "INFO station registered"},
        {"answers with bytes that are not HTTP", behaviour::not_http, failed},
        {"resets the connection", behaviour::reset, failed},
        {"sends a header without end", behaviour::endless_header, failed},
        // The body is not examined: the child reads a bounded part and is done.
        {"sends a body without end", behaviour::endless_body, "INFO station registered"},
    };
    for (const auto& c : cases) {
        // A short limit where the limit is what ends the child; elsewhere a generous
        // one, so that a loaded machine cannot turn an answer into a kill.
        pwd::ping_options options;
        options.kill_after = c.line == killed ? std::chrono::seconds(2) : std::chrono::seconds(60);
        SCOPED_TRACE(c.name);
        hostile_server server(c.what);
        ASSERT_NE(server.port(), 0);
        test_logger().clear();
        // The child prints what it read to our standard output: keep that away.
        fflush(stdout);
        const int saved = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(saved, 0);
        ASSERT_GE(null_fd, 0);
        dup2(null_fd, 1);
        close(null_fd);
        pwd::ping_remote_server(
            "http://127.0.0.1:" + std::to_string(server.port()) + "/register?v=1", options);
        dup2(saved, 1);
        close(saved);
        const auto lines = test_logger().lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2].level + " " + lines[2].message, c.line);
        EXPECT_EQ(server.requests(), 1u);
    }
    // The largest resident size among the finished children, in KiB: whatever the
    // server sent (up to 100 MiB), the child kept only a bounded part of it.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 50 * 1024);
}

// The children of pid's main thread.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

// A daemon that dies while its request is out can no longer kill the child; against a
// server that never answers (or drips) the child would live on. Its own time limit,
// twice the runner's, ends it.
TEST(HostileServerTest, ChildOutlivingItsDaemonEndsByItsOwnLimit) {
    if (!have_python3()) GTEST_SKIP() << "no python3 to run the request";
    hostile_server server(behaviour::hang);
    ASSERT_NE(server.port(), 0);
    // Orphans come to this process, so the child's end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        pwd::ping_options options;
        options.kill_after = std::chrono::seconds(3);
        pwd::ping_remote_server(
            "http://127.0.0.1:" + std::to_string(server.port()) + "/register?v=1", options);
        _exit(0);
    }
    std::vector<pid_t> request;
    for (int i = 0; i < 1000 && request.empty(); ++i) {
        request = children_of(daemon);
        if (request.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(test_support::signal_child(daemon, SIGKILL));
    int status = 0;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    ASSERT_EQ(request.size(), 1u) << "the request's child was not seen";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the daemon ended before it could be killed";

    // The orphan is this process's child now; it ends at its limit, six seconds after
    // it started (the bound here only keeps a failing test from waiting for ever).
    pid_t ended = 0;
    for (int i = 0; i < 3000 && ended == 0; ++i) {
        ended = waitpid(request[0], &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        test_support::signal_child(request[0], SIGKILL);
        waitpid(request[0], &status, 0);
        ADD_FAILURE() << "the orphaned child was still running after 30 seconds";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
