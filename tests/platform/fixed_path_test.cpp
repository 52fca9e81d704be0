// Host facts at their fixed system paths. Each check runs in a child process with
// its own mount and UTS namespaces: a tmpfs hides the real /etc and the host name is
// set there only, so the machine's own files and name are never touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::write_file;

// Each body runs in a forked child; its complaint comes back through a pipe.
class FixedPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips unless the effective user id is 0: unshare of a mount namespace and the tmpfs
        // mount over /etc need root, and without them the body would touch the real /etc and host
        // name.
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    }

    // Runs body in a child inside fresh namespaces; returns "" or the child's complaint.
    template <typename Body>
    std::string in_namespace(Body body) {
        int fds[2];
        // The pipe carries the child's complaint to the parent; the parent reads until end of
        // file, so an empty pipe means the body returned "".
        if (pipe(fds) != 0) return "pipe failed";
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return "fork failed";
        }
        if (pid == 0) {
            // The child closes its read end, so the write end held by the child is the only one
            // left once the parent closes its own copy.
            close(fds[0]);
            std::string msg;
            // Only the child enters the new mount and UTS namespaces, so sethostname and the tmpfs
            // never reach the parent or the host.
            if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) {
                msg = std::string("SKIP unshare: ") + std::strerror(errno);
            } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       mount("mg-test-etc", "/etc", "tmpfs", 0, "mode=0755") != 0) {
                // Setup failures get the "SKIP " prefix, which the tests turn into a skip instead
                // of a failure, since a kernel or container may refuse these namespaces.
                msg = std::string("SKIP mount: ") + std::strerror(errno);
            } else {
                msg = body();
            }
            // An empty message writes nothing. A failed write exits with 3, which the parent
            // reports as " (child failed)".
            if (!msg.empty() && write(fds[1], msg.data(), msg.size()) < 0) _exit(3);
            // _exit leaves out atexit handlers and stdio flushing, so the forked copy of the test
            // runner does not repeat output or cleanup that belongs to the parent.
            _exit(0);
        }
        // The parent must close its write end, or the read loop below would never see end of file.
        close(fds[1]);
        std::string msg;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A crash or a non-zero exit appends a suffix, so the message cannot stay empty and the
        // check fails. A "SKIP " message keeps its prefix.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) msg += " (child failed)";
        return msg;
    }
};

// Clears the captured log, calls get_timezone, and requires exactly one line at log_level equal to
// log_text. A second line at that level also fails, because the check compares against a
// one-element vector.
std::string expect_timezone(const std::string& expected, const char* log_level,
                            const std::string& log_text) {
    test_support::test_logger().clear();
    const std::string got = platform::get_timezone();
    if (got != expected) return "get_timezone gave '" + got + "', expected '" + expected + "'";
    const auto lines = test_support::test_logger().messages(log_level);
    if (lines != std::vector<std::string>{log_text}) {
        return std::string("missing ") + log_level + " line: " + log_text;
    }
    return "";
}

TEST_F(FixedPathTest, GetTimezoneReadsTheSystemFiles) {
    const std::string msg = in_namespace([]() -> std::string {
        // OLSONTZ is unset so that only the files count until it is set at the end. The steps are
        // ordered: each one leaves its file in place for the next.
        unsetenv("OLSONTZ");
        const std::string not_found =
            "Failed to detect system time zone - set timezone in /etc/marrowgrange/settings.";
        // The fresh tmpfs /etc is empty, so no source exists and the error line is expected.
        std::string r = expect_timezone("", "ERROR", not_found);
        if (!r.empty()) return r;

        if (mkdir("/etc/marrowgrange", 0755) != 0) return "mkdir failed";
        write_file("/etc/marrowgrange/settings", "MARROWGRANGE_AGENT_TIMEZONE=Asia/Tokyo\n");
        r = expect_timezone("Asia/Tokyo", "DEBUG", "system time zone = 'Asia/Tokyo'");
        if (!r.empty()) return r;

        if (mkdir("/etc/sysconfig", 0755) != 0) return "mkdir failed";
        // The settings file written above still holds Asia/Tokyo, so Europe/Paris shows that the
        // clock file takes precedence over it.
        write_file("/etc/sysconfig/clock", "ZONE=\"Europe/Paris\"\n");
        r = expect_timezone("Europe/Paris", "DEBUG", "system time zone = 'Europe/Paris'");
        if (!r.empty()) return r;

        // A comment-only /etc/timezone ends the lookup with nothing found, even though the clock
        // and settings files still name zones.
        write_file("/etc/timezone", "# only a comment\n");
        r = expect_timezone("", "ERROR", not_found);
        if (!r.empty()) return r;

        char tz[128];
        write_file("/etc/timezone", "Europe/Berlin\n");
        // findDefaultTZ returns the caller's buffer itself on success, so the pointer is compared
        // with tz.
        if (platform::findDefaultTZ(tz, sizeof tz) != tz || std::string(tz) != "Europe/Berlin") {
            return "findDefaultTZ did not read /etc/timezone";
        }
        unlink("/etc/timezone");
        unlink("/etc/sysconfig/clock");
        unlink("/etc/marrowgrange/settings");
        // All files are gone at this point, so the environment variable is the only source left.
        setenv("OLSONTZ", "America/Chicago", 1);
        return expect_timezone("America/Chicago", "DEBUG", "system time zone = 'America/Chicago'");
    });
    // Only namespace setup produces the "SKIP " prefix; substr(5) drops that prefix for the skip
    // message.
    if (msg.compare(0, 5, "SKIP ") == 0) GTEST_SKIP() << msg.substr(5);
    EXPECT_EQ(msg, "");
}

TEST_F(FixedPathTest, HostNameComesFromTheSystem) {
    const std::string msg = in_namespace([]() -> std::string {
        const std::string name = "mg-test-host.example";
        if (sethostname(name.data(), name.size()) != 0) return "sethostname failed";
        const std::string got = platform::get_host_name();
        return got == name ? "" : "get_host_name gave '" + got + "'";
    });
    if (msg.compare(0, 5, "SKIP ") == 0) GTEST_SKIP() << msg.substr(5);
    EXPECT_EQ(msg, "");
}

}  // namespace
