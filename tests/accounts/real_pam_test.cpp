// The PAM password changer against the machine's real "passwd" service (pam_unix),
// as root, inside a private mount namespace whose /etc is a copy on a tmpfs: the
// account exists only in the copy, the new hash is checked there with crypt(3), the
// syslog socket is hidden, and the machine's own /etc is verified unchanged afterwards.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "accounts/pam_password_changer.h"
#include "accounts/password_change_exception.h"
#include "test_files.h"

namespace {

constexpr int kCannotIsolate = 77;
const char* const kAccount = "mgrealpam";
const char* const kPassword = "Tq8#marrow-Grange-42";

using test_support::read_file;

bool append(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
    return static_cast<bool>(out.flush());
}

bool run(const char* const argv[]) {
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The hash field of the account's line in a shadow file, or "".
std::string shadow_hash(const std::string& shadow, const std::string& account) {
    std::istringstream lines(shadow);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, account.size() + 1, account + ":") == 0) {
            const size_t end = line.find(':', account.size() + 1);
            return line.substr(account.size() + 1, end - account.size() - 1);
        }
    }
    return "";
}

// Runs in the forked child; returns its exit status, writes what went wrong to `report`.
int change_in_private_etc(const std::string& scratch, std::string& report) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        return kCannotIsolate;
    }
    // The copy lives on a tmpfs of this namespace only: no copy of the machine's
    // shadow file ever reaches a disk, and it is gone when the child ends.
    if (mount("mg-etc", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        report = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return kCannotIsolate;
    }
    const std::string copy = scratch + "/etc";
    const char* const cp[] = {"cp", "-a", "/etc", copy.c_str(), nullptr};
    if (!run(cp)) {
        report = "cannot copy /etc";
        return 1;
    }
    if (mount(copy.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        report = std::string("cannot bind the copy over /etc: ") + std::strerror(errno);
        return kCannotIsolate;
    }
    // pam_unix reports the change to syslog; a null device over the socket keeps it
    // out of the machine's log.
    struct stat log_socket {};
    if (stat("/dev/log", &log_socket) == 0 &&
        mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
        report = std::string("cannot hide the syslog socket: ") + std::strerror(errno);
        return kCannotIsolate;
    }
    const std::string name = kAccount;
    if (!append("/etc/passwd", name + ":x:4711:4711::/nonexistent:/usr/sbin/nologin") ||
        !append("/etc/group", name + ":x:4711:") ||
        !append("/etc/shadow", name + ":!:20000:0:99999:7:::")) {
        report = "cannot add the account to the copy";
        return 1;
    }

    try {
        pwd::pam_password_changer().change_password(kAccount, kPassword);
    } catch (const pwd::password_change_exception& e) {
        report = std::string("change failed: ") + e.what();
        return 1;
    }

    const std::string hash = shadow_hash(read_file("/etc/shadow"), kAccount);
    crypt_data data{};
    const char* again = hash.empty() ? nullptr : crypt_r(kPassword, hash.c_str(), &data);
    if (again == nullptr || hash != again) {
        report = "the copied shadow file does not hold a hash of the new password: '" + hash + "'";
        return 1;
    }
    const char* wrong = crypt_r("not the password", hash.c_str(), &data);
    if (wrong != nullptr && hash == wrong) {
        report = "the hash matches any password";
        return 1;
    }
    return 0;
}

TEST(RealPam, SetsTheHashInAPrivateCopyOfEtcOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private mount namespace";
    const std::string shadow_before = read_file("/etc/shadow");
    const std::string passwd_before = read_file("/etc/passwd");
    ASSERT_EQ(passwd_before.find(std::string("\n") + kAccount + ":"), std::string::npos)
        << "the machine already has an account named " << kAccount;

    // Only a mount point: the tmpfs on it lives and dies with the child's namespace.
    const test_support::temp_dir scratch("mg-real-pam");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string report;
        const int status = change_in_private_etc(scratch.path(), report);
        (void)!write(pipe_fds[1], report.data(), report.size());
        _exit(status);
    }
    close(pipe_fds[1]);
    std::string report;
    char chunk[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) report.append(chunk, n);
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    EXPECT_EQ(read_file("/etc/shadow"), shadow_before) << "the machine's shadow file changed";
    EXPECT_EQ(read_file("/etc/passwd"), passwd_before) << "the machine's passwd file changed";
    ASSERT_TRUE(WIFEXITED(status)) << "child ended abnormally: " << report;
    if (WEXITSTATUS(status) == kCannotIsolate) GTEST_SKIP() << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

}  // namespace
