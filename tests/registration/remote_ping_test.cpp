// The HTTP GET runner: real requests through python3 against a loopback server run by
// the test, and fake interpreters that end the child in every way the log has a line
// for. Also checks what the child gets: the URL untouched on its standard input and in
// none of its arguments, and no descriptor of ours.
#include "registration/remote_ping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "registration_test_util.h"
#include "test_files.h"
#include "test_support.h"

// environ is passed to posix_spawnp so the server inherits this process's environment after
// SetUpTestSuite has removed the proxy variables from it.
extern char** environ;

namespace {

using namespace registration_test;
using test_support::read_file;
using test_support::test_logger;

// Run as "python3 server.py <port file> <record file>". Binding port 0 lets the kernel pick a free
// loopback port. The number is written to a .tmp file and renamed, so the poll in SetUpTestSuite
// never reads a half-written port. Every GET appends its path to the record file before answering.
// /missing answers 404, /broken answers 500, /huge sends the large body, and anything else answers
// 200 with a short body. The import fallback covers both Python module names.
const char kServerScript[] = R"(import os, sys
try:
    import http.server as hs
except ImportError:
    import BaseHTTPServer as hs

class Handler(hs.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], 'a') as record:
            record.write(self.path + '\n')
        if self.path.startswith('/huge'):
            # 100 MB announced and sent until the client stops reading.
            self.send_response(200)
            self.send_header('Content-Length', str(100 * 1000 * 1000))
            self.end_headers()
            chunk = b'x' * (1000 * 1000)
            try:
                for _ in range(100):
                    self.wfile.write(chunk)
            except Exception:
                pass
            return
        code = 404 if self.path.startswith('/missing') else (
            500 if self.path.startswith('/broken') else 200)
        body = b'registered\n'
        self.send_response(code)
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

// One loopback HTTP server for the whole suite; every request path is appended to a
// record file.
class RemotePingServerTest : public ::testing::Test {
  protected:
    // Runs once for the suite. On any failure port_ stays empty, and SetUp then skips every test
    // instead of failing them.
    static void SetUpTestSuite() {
        // A proxy from the environment would take the loopback requests elsewhere.
        for (const char* var :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(var);
        }
        // dir_ holds the script, the port file and the record file. It is reset only in
        // TearDownTestSuite, after the server has been stopped.
        dir_ = std::make_unique<test_support::temp_dir>("mg-registration");
        const std::string script = dir_->file("server.py");
        std::ofstream(script) << kServerScript;
        record_ = dir_->file("requests");
        const std::string port_file = dir_->file("port");
        // argv points into the strings of args through &a[0], so args must stay alive until
        // posix_spawnp has returned.
        std::vector<std::string> args = {"python3", script, port_file, record_};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // posix_spawnp looks python3 up on PATH. A nonzero return or a non-positive PID means no
        // server is running, so server_pid_ is cleared and TearDownTestSuite sends no signal.
        if (posix_spawnp(&server_pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0 ||
            server_pid_ <= 0) {
            server_pid_ = 0;
            return;
        }
        // Waits up to 200 × 50 ms, about 10 s, for the renamed port file. If it never appears,
        // read_file returns "" and every test is skipped.
        for (int i = 0; i < 200 && !file_exists(port_file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        port_ = read_file(port_file);
    }

    // The signal goes through signal_child, which refuses any PID that is not our child. waitpid
    // reaps the server before its directory is removed.
    static void TearDownTestSuite() {
        if (server_pid_ > 0) {
            EXPECT_TRUE(test_support::signal_child(server_pid_, SIGTERM));
            waitpid(server_pid_, nullptr, 0);
        }
        dir_.reset();
    }

    void SetUp() override {
        if (port_.empty()) GTEST_SKIP() << "no python3 to run the loopback HTTP server";
        // Truncating the record file makes each test see only the request paths it caused itself.
        std::ofstream(record_, std::ios::trunc);
        test_logger().clear();
    }

    std::string url(const std::string& path) { return "http://127.0.0.1:" + port_ + path; }

    static std::unique_ptr<test_support::temp_dir> dir_;
    static std::string record_, port_;
    static pid_t server_pid_;
};

std::unique_ptr<test_support::temp_dir> RemotePingServerTest::dir_;
std::string RemotePingServerTest::record_;
std::string RemotePingServerTest::port_;
pid_t RemotePingServerTest::server_pid_ = 0;

// Each case expects exactly three lines: the request, the one-line command, and the result. Both
// 404 and 500 are expected to end as exit status 1, while 200 gives the INFO line.
TEST_F(RemotePingServerTest, ServerAnswerDecidesTheLine) {
    struct answer_case {
        std::string path, level, line;
    };
    for (const answer_case& c :
         {answer_case{"/register?stationName=h&nonce=abc", "INFO", "station registered"},
          answer_case{"/missing?x=1", "ERROR", "station registration failed - exit status = 1"},
          answer_case{"/broken", "ERROR", "station registration failed - exit status = 1"}}) {
        SCOPED_TRACE(c.path);
        // The fixture's SetUp runs once for the whole loop, so the logger and the record file are
        // reset here for every case.
        test_logger().clear();
        std::ofstream(record_, std::ios::trunc);
        pwd::ping_remote_server(url(c.path));
        std::vector<test_support::log_line> lines = test_logger().lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].level, "DEBUG");
        EXPECT_EQ(lines[0].message, "Sending HTTP GET:" + url(c.path));
        EXPECT_EQ(lines[1].level, "DEBUG");
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with "executing :".
        EXPECT_EQ(lines[1].message.rfind("executing :", 0), 0u);
        EXPECT_EQ(lines[1].message.find('\n'), std::string::npos);
        EXPECT_EQ(lines[2].level, c.level);
        EXPECT_EQ(lines[2].message, c.line);
        // The record holding exactly the path and one line feed shows that one request arrived,
        // with its path unchanged.
        EXPECT_EQ(read_file(record_), c.path + "\n");
    }
}

TEST_F(RemotePingServerTest, UrlReachesTheServerUnchangedAndRunsNothing) {
    const std::string canary = dir_->file("canary");
    // The path holds quotes, a backslash, $(...), a semicolon and backticks, each of which would
    // run touch on the canary if a shell parsed it. ${IFS} stands in for the blank. The expected
    // outcome is a normal registration, the same path in the record, and no canary file.
    const std::string path = "/register?q='a\"b\\c$(touch${IFS}" + canary + ");touch${IFS}" +
                             canary + ";`touch${IFS}" + canary + "`&n=$HOME";
    pwd::ping_remote_server(url(path));
    EXPECT_EQ(test_logger().messages("INFO"), std::vector<std::string>{"station registered"});
    EXPECT_EQ(read_file(record_), path + "\n");
    EXPECT_FALSE(file_exists(canary));
}

TEST_F(RemotePingServerTest, ChildReadsOnlyABoundedPartOfAHugeBody) {
    // The child prints the body it read to our standard output: keep that away.
    fflush(stdout);
    // fflush runs before the redirection so that pending output still reaches the real standard
    // output. Standard output is then pointed at /dev/null for the call and restored from the
    // saved descriptor.
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null_fd, 0);
    dup2(null_fd, 1);
    close(null_fd);
    // The child inherits descriptor 1, which is /dev/null at this moment.
    pwd::ping_remote_server(url("/huge"));
    dup2(saved, 1);
    close(saved);

    // The body is cut short, yet the registration is still expected to count as a success.
    EXPECT_EQ(test_logger().messages("INFO"), std::vector<std::string>{"station registered"});
    EXPECT_EQ(read_file(record_), "/huge\n");
    // The largest resident size among our finished children, in KiB: reading the
    // whole 100 MB body took twice that.
    struct rusage usage {};
    // RUSAGE_CHILDREN only covers children already waited for. The server is reaped only in
    // TearDownTestSuite, so it is not counted here. The limit of 50 × 1024 KiB is 50 MiB, half of
    // the announced body.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 50 * 1024);
}

// Runs fake interpreters written into a private directory. options_.search_path points the runner
// at that directory instead of the real PATH.
class RemotePingFakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options_.search_path = dir_;
        test_logger().clear();
    }

    // Returns the level and message of the last logged line, joined by a blank, or "" when nothing
    // was logged.
    std::string result_line() {
        std::vector<test_support::log_line> lines = test_logger().lines();
        return lines.empty() ? "" : lines.back().level + " " + lines.back().message;
    }

    // tmp_ is declared before dir_, so the directory exists before dir_ copies its path.
    // Reordering these members would read an unconstructed object.
    test_support::temp_dir tmp_{"mg-registration"};
    const std::string dir_ = tmp_.path();
    pwd::ping_options options_;
};

TEST_F(RemotePingFakeTest, ChildEndingGivesItsLine) {
    struct end_case {
        const char* name;
        std::string interpreter, body, line;
    };
    // All three names are unlinked before each case, so exactly one fake exists. "only python"
    // expects the runner to fall back to python when python3 is absent. With only perl present,
    // the expected result is exit status 127.
    for (const end_case& c : {
             end_case{"success", "python3", "exit 0", "INFO station registered"},
             end_case{"failure", "python3", "exit 3",
                      "ERROR station registration failed - exit status = 3"},
             end_case{"killed", "python3", "kill -9 $$",
                      "ERROR station registration failed - abnormal termination, signal = 9"},
             end_case{"only python", "python", "exit 0", "INFO station registered"},
             end_case{"no interpreter", "perl", "exit 0",
                      "ERROR station registration failed - exit status = 127"},
         }) {
        SCOPED_TRACE(c.name);
        unlink((dir_ + "/python3").c_str());
        unlink((dir_ + "/python").c_str());
        unlink((dir_ + "/perl").c_str());
        write_fake_interpreter(dir_, c.interpreter, c.body);
        test_logger().clear();
        pwd::ping_remote_server("http://127.0.0.1:9/?a=1", options_);
        EXPECT_EQ(result_line(), c.line);
        // The three-line shape is expected even when no interpreter is found.
        ASSERT_EQ(test_logger().lines().size(), 3u);
        EXPECT_EQ(test_logger().lines()[0].message, "Sending HTTP GET:http://127.0.0.1:9/?a=1");
    }
}

TEST_F(RemotePingFakeTest, ChildStillRunningAtTheLimitIsKilled) {
    // exec makes sleep the child process itself. With kill_after at 100 ms, the child is expected
    // to be killed with SIGKILL and logged as signal 9.
    write_fake_interpreter(dir_, "python3", "exec sleep 60");
    options_.kill_after = std::chrono::milliseconds(100);
    pwd::ping_remote_server("http://127.0.0.1:9/?a=1", options_);
    EXPECT_EQ(result_line(),
              "ERROR station registration failed - abnormal termination, signal = 9");
}

TEST_F(RemotePingFakeTest, ChildReadsTheUrlFromStdinNotFromItsArguments) {
    // A descriptor without close-on-exec, as a careless library might leave one.
    const int raw = open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    // F_DUPFD copies onto the lowest free descriptor at or above 40, and the copy does not get
    // close-on-exec. The child would therefore inherit it unless the runner closes it.
    const int leaky = fcntl(raw, F_DUPFD, 40);
    close(raw);
    ASSERT_GE(leaky, 40);
    const std::string out = dir_ + "/seen";
    // The proof (nonce and digest) must not show in /proc/<pid>/cmdline, which every
    // local user can read.
    write_fake_interpreter(dir_, "python3",
                           "{ printf '%s\\n' \"$#\" \"$1\"; cat; echo;"
                           " grep -q -F digest= /proc/$$/cmdline && echo url-in-cmdline;"
                           " [ -e /proc/$$/fd/" +
                               std::to_string(leaky) + " ] && echo leaked; } > " + out);
    // Shell metacharacters mixed with a nonce and a digest. The digest= text lets the fake search
    // its own command line for the URL.
    const std::string url =
        "http://h/?a='b\"c\\d$(id);e`id`&f=$HOME&nonce=12345&digest=0123456789ABCDEF";
    pwd::ping_remote_server(url, options_);
    close(leaky);

    // Expected: three arguments, the first being -c, followed by the URL read from standard input.
    // The URL carries no line feed of its own, so the echo supplies the final one. The absence of
    // "url-in-cmdline" and "leaked" lines is part of the match.
    EXPECT_EQ(read_file(out), "3\n-c\n" + url + "\n");
    std::vector<std::string> debug = test_logger().messages("DEBUG");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "Sending HTTP GET:" + url);
    // The command line starts with the interpreter's full path from search_path, followed by -c
    // and the quoted program.
    EXPECT_EQ(debug[1].rfind("executing :" + dir_ + "/python3 -c 'exec(", 0), 0u) << debug[1];
    EXPECT_EQ(debug[1].find('\n'), std::string::npos);
}

// The statuses are built by hand in the wait layout. An exit code sits in bits 8 to 15, so 2 << 8
// = 512 is exit status 2. A signal sits in the low 7 bits, and 0x80 adds the core-dump flag. A low
// byte of 0x7f with a signal above it means the child was stopped. A stopped child and -1 must
// both log nothing.
TEST(LogStatusTest, WaitStatusToLine) {
    struct status_case {
        int status;
        std::string line;  // "" for nothing logged
    };
    for (const status_case& c : {
             status_case{0, "INFO station registered"},
             status_case{2 << 8, "ERROR station registration failed - exit status = 2"},
             status_case{255 << 8, "ERROR station registration failed - exit status = 255"},
             status_case{SIGTERM,
                         "ERROR station registration failed - abnormal termination, signal = 15"},
             status_case{SIGSEGV | 0x80,  // core dumped
                         "ERROR station registration failed - abnormal termination, signal = 11"},
             status_case{(SIGSTOP << 8) | 0x7f, ""},
             status_case{-1, ""},
         }) {
        SCOPED_TRACE(c.status);
        test_logger().clear();
        log_status(c.status);
        std::vector<test_support::log_line> lines = test_logger().lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level + " " + lines[0].message, c.line);
        }
    }
}

}  // namespace
