// Process control without root: the lock test, the daemon's lock file and signal
// statuses (observed by making this test process the subreaper that inherits the
// detached daemon), and the SIGCHLD reaper's respect for the runner's child.
#include "platform/daemonize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "test_files.h"

namespace {

using test_support::is_own_child;
using test_support::read_file;
using test_support::signal_child;
using test_support::temp_dir;

// A child holding (or not) a lockf lock on the file until told to go, through a pipe.
// It creates a missing file with the given mode and, when owner is not -1, gives it
// to that user (root only).
class lock_holder {
  public:
    lock_holder(const std::string& path, bool lock, mode_t mode = 0600, uid_t owner = -1) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
        _pid = fork();
        if (_pid < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
            return;
        }
        if (_pid == 0) {
            close(ready[0]);
            close(go[1]);  // else the read below never sees end of file
            umask(0);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, mode);
            if (fd < 0 || (owner != static_cast<uid_t>(-1) && fchown(fd, owner, -1) != 0) ||
                (lock && lockf(fd, F_LOCK, 0) != 0)) {
                _exit(3);
            }
            char c = 'r';
            if (write(ready[1], &c, 1) != 1) _exit(4);
            if (read(go[0], &c, 1) < 0) _exit(5);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        _go = go[1];
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1) << "lock holder did not start";
        close(ready[0]);
    }
    ~lock_holder() {
        if (_pid <= 0) return;
        close(_go);
        int status = 0;
        waitpid(_pid, &status, 0);
    }

  private:
    pid_t _pid = -1;
    int _go = -1;
};

TEST(IsRunning, AnswersWhetherAnotherProcessHoldsTheLock) {
    temp_dir dir;
    const std::string path = dir.file("lock");
    EXPECT_FALSE(process::is_running(path.c_str())) << "missing file";
    {
        lock_holder unlocked(path, false);
        EXPECT_FALSE(process::is_running(path.c_str())) << "file open but not locked";
    }
    {
        lock_holder locked(path, true);
        EXPECT_TRUE(process::is_running(path.c_str())) << "file locked by another process";
    }
    EXPECT_FALSE(process::is_running(path.c_str())) << "stale file after the holder ended";
}

// Another user's account for files planted by "someone else"; root only.
const uid_t kNobody = 65534;

// The status query's answer, asked in a child that an alarm ends: "RUNNING",
// "STOPPED", or "blocked" when it did not finish.
std::string answer_in_child(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        _exit(process::is_running(path.c_str()) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
    if (!WIFEXITED(status)) return "blocked";
    return WEXITSTATUS(status) == 1 ? "RUNNING" : "STOPPED";
}

// The lock directory is writable by everybody: what anybody can put at the path must
// neither count as a running agent nor hang the query.
TEST(IsRunning, PlantedPathsAnswerNotRunningAtOnce) {
    temp_dir dir;
    const std::string path = dir.file("lock");
    const std::string real = dir.file("real-lock");
    lock_holder real_holder(real, true);
    ASSERT_EQ(answer_in_child(real), "RUNNING");

    EXPECT_EQ(symlink(real.c_str(), path.c_str()), 0);
    EXPECT_EQ(answer_in_child(path), "STOPPED") << "link to a locked file";
    unlink(path.c_str());

    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    EXPECT_EQ(answer_in_child(path), "STOPPED") << "FIFO (would block without a writer)";
    unlink(path.c_str());

    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(answer_in_child(path), "STOPPED") << "directory";
    rmdir(path.c_str());

    if (geteuid() == 0) {
        lock_holder foreign(path, true, 0644, kNobody);
        EXPECT_EQ(answer_in_child(path), "STOPPED") << "locked file of another user";
    }
}

// Makes this process the subreaper, so the daemon that a forked child detaches is
// re-parented here and its exit status can be observed.
class DaemonizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << strerror(errno);
        _lock = _dir.file("agent.lock");
    }
    void TearDown() override {
        // Every daemon still ours, also one a failed test never learnt the PID of; a
        // PID that ended and was reaped is no longer ours and is left alone.
        for (const auto& child : test_support::own_children()) {
            if (child.second != 'Z') signal_child(child.first, SIGKILL);
        }
        for (const auto& child : test_support::own_children()) {
            waitpid(child.first, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Forks a child that daemonizes on the lock file and then waits for signals.
    // Returns the child's own exit status (the fork's parent side), -1 when it did not
    // exit normally, -2 when there was no child.
    int start_daemon() {
        const pid_t child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
            return -2;
        }
        if (child == 0) {
            process::daemonize(_lock.c_str(), "/");
            for (;;) pause();
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The pid the daemon wrote, once the lock is visibly held and the file names a
    // daemon of this test (re-parented here); -1 after five seconds without one. The
    // daemon takes the lock before it replaces the file's old text, so an old PID may
    // show for a moment.
    // True once the process has a handler for SIGTERM (the SigCgt mask of its status).
    static bool catches_sigterm(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, 7, "SigCgt:") != 0) continue;
            const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caught & (1ULL << (SIGTERM - 1))) != 0;
        }
        return false;
    }

    pid_t wait_for_daemon() {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = read_file(_lock);
            if (process::is_running(_lock.c_str()) && !text.empty() && text.back() == '\n') {
                const pid_t pid = std::atoi(text.c_str());
                // The PID is written before the handlers are installed: a SIGTERM
                // sent in between would end the daemon by its default action.
                if (is_own_child(pid) && catches_sigterm(pid)) return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no daemon of this test held the lock; the file says: " << text;
        return -1;
    }

    // Waits for the re-parented orphan pid to end; its exit status, or -1.
    int wait_orphan(pid_t pid) {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    }

    temp_dir _dir;
    std::string _lock;
};

TEST_F(DaemonizeTest, DetachesHoldsTheLockAndWritesItsPid) {
    // An older, longer PID text in a lock file of an earlier run must not leave
    // digits behind.
    const int old = open(_lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(old, 0);
    ASSERT_EQ(write(old, "99999999999999\n", 15), 15);
    struct stat before;
    ASSERT_EQ(fstat(old, &before), 0);
    close(old);
    ASSERT_EQ(start_daemon(), 0);
    const pid_t pid = wait_for_daemon();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(read_file(_lock), std::to_string(pid) + "\n");
    struct stat after;
    ASSERT_EQ(stat(_lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "our own lock file is used, not replaced";
    ASSERT_TRUE(signal_child(pid, SIGTERM));
    EXPECT_EQ(wait_orphan(pid), 0);
    EXPECT_FALSE(process::is_running(_lock.c_str()));
}

TEST_F(DaemonizeTest, CreatesTheLockFileWithMode0640) {
    const mode_t old_mask = umask(0);
    ASSERT_EQ(start_daemon(), 0);
    umask(old_mask);
    const pid_t pid = wait_for_daemon();
    ASSERT_GT(pid, 0);
    struct stat st;
    ASSERT_EQ(stat(_lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(signal_child(pid, SIGTERM));
    EXPECT_EQ(wait_orphan(pid), 0);
}

TEST_F(DaemonizeTest, SignalsEndTheDaemonWithTheirStatus) {
    struct {
        int sig;
        int status;
    } cases[] = {{SIGTERM, 0}, {SIGABRT, 1}, {SIGSEGV, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        ASSERT_EQ(start_daemon(), 0);
        const pid_t pid = wait_for_daemon();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(signal_child(pid, SIGHUP));  // caught and ignored
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "SIGHUP ended the daemon";
        ASSERT_TRUE(signal_child(pid, c.sig));
        EXPECT_EQ(wait_orphan(pid), c.status);
    }
}

TEST_F(DaemonizeTest, SecondInstanceLeavesSilentlyAndTheFirstKeepsTheLock) {
    ASSERT_EQ(start_daemon(), 0);
    const pid_t first = wait_for_daemon();
    ASSERT_GT(first, 0);
    ASSERT_EQ(start_daemon(), 0);
    // The second daemon is re-parented here and ends by itself with status 0.
    int status = 0;
    const pid_t second = waitpid(-1, &status, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(_lock), std::to_string(first) + "\n");
    EXPECT_TRUE(process::is_running(_lock.c_str()));
    ASSERT_TRUE(signal_child(first, SIGTERM));
    EXPECT_EQ(wait_orphan(first), 0);
}

// Whatever another user can put into the shared lock directory is replaced by a new
// lock file of ours; what it pointed to, or held, is left alone.
TEST_F(DaemonizeTest, ReplacesAnythingAtTheLockPathThatIsNotItsOwn) {
    const std::string target = _dir.file("elsewhere");
    std::ofstream(target) << "precious\n";
    std::unique_ptr<lock_holder> holder;
    struct {
        const char* what;
        std::function<void()> plant;
        bool needs_root;
    } cases[] = {
        {"symlink", [&] { ASSERT_EQ(symlink(target.c_str(), _lock.c_str()), 0); }, false},
        {"fifo", [&] { ASSERT_EQ(mkfifo(_lock.c_str(), 0666), 0); }, false},
        {"directory", [&] { ASSERT_EQ(mkdir(_lock.c_str(), 0755), 0); }, false},
        {"hard link", [&] { ASSERT_EQ(link(target.c_str(), _lock.c_str()), 0); }, false},
        // Readable by others: anybody could hold a lock on it.
        {"file others may open, locked",
         [&] { holder = std::make_unique<lock_holder>(_lock, true, 0644); }, false},
        {"another user's file, locked",
         [&] { holder = std::make_unique<lock_holder>(_lock, true, 0600, kNobody); }, true},
        {"another user's file, unlocked",
         [&] { holder = std::make_unique<lock_holder>(_lock, false, 0600, kNobody); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;  // chown needs root
        std::filesystem::remove_all(_lock);
        c.plant();
        struct stat planted;
        ASSERT_EQ(lstat(_lock.c_str(), &planted), 0);

        ASSERT_EQ(start_daemon(), 0);
        const pid_t pid = wait_for_daemon();
        ASSERT_GT(pid, 0);
        struct stat st;
        ASSERT_EQ(lstat(_lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A holder keeps the planted inode alive, so its number cannot come back.
        if (holder) {
            EXPECT_NE(st.st_ino, planted.st_ino) << "the planted file was used";
        }
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_file(_lock), std::to_string(pid) + "\n");
        ASSERT_TRUE(signal_child(pid, SIGTERM));
        EXPECT_EQ(wait_orphan(pid), 0);
        holder.reset();
    }
    EXPECT_EQ(read_file(target), "precious\n");
}

// A directory with content cannot be removed: it is moved aside whole, under a name
// beside it, and its content is left as it was.
TEST_F(DaemonizeTest, MovesAsideADirectoryWithContentAtTheLockPath) {
    ASSERT_EQ(mkdir(_lock.c_str(), 0755), 0);
    std::ofstream(_lock + "/keep") << "x";
    ASSERT_EQ(start_daemon(), 0);
    const pid_t pid = wait_for_daemon();
    ASSERT_GT(pid, 0);
    struct stat st;
    ASSERT_EQ(lstat(_lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string aside = _lock + ".foreign." + std::to_string(pid) + ".0";
    EXPECT_EQ(read_file(aside + "/keep"), "x");
    ASSERT_TRUE(signal_child(pid, SIGTERM));
    EXPECT_EQ(wait_orphan(pid), 0);
}

TEST_F(DaemonizeTest, GivesUpWithStatus1WhenThePathCannotBeReplaced) {
    // Below a regular file nothing can be created.
    const std::string file = _dir.file("not-a-directory");
    std::ofstream(file) << "x";
    _lock = file + "/lock";
    ASSERT_EQ(start_daemon(), 0);
    int status = 0;
    const pid_t orphan = waitpid(-1, &status, 0);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(read_file(file), "x");
}

// Forks a child that ends at once with the given status and waits, without reaping,
// until it is a zombie.
pid_t ended_child(int status) {
    const pid_t pid = fork();
    if (pid < 0) std::abort();  // nothing below may run on a -1
    if (pid == 0) _exit(status);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

// Asks without reaping, so that asking changes nothing.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
           errno == ECHILD;
}

TEST(ReapUnwaitedChildren, LeavesTheWaitedChildAndItsStatusToTheRunner) {
    const pid_t other1 = ended_child(0);
    const pid_t other2 = ended_child(0);
    const pid_t waited = ended_child(7);
    process::set_waited_child(waited);
    errno = EINTR;
    process::reap_unwaited_children();
    EXPECT_EQ(errno, EINTR) << "errno must survive the handler";
    EXPECT_TRUE(reaped(other1));
    EXPECT_TRUE(reaped(other2));
    int status = 0;
    ASSERT_EQ(waitpid(waited, &status, 0), waited) << "the runner's child was taken";
    EXPECT_EQ(WEXITSTATUS(status), 7);
    process::set_waited_child(0);
}

TEST(ReapUnwaitedChildren, ReapsNothingWhileAStartIsInProgress) {
    const pid_t child = ended_child(3);
    process::set_waited_child(-1);
    process::reap_unwaited_children();
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    process::set_waited_child(0);
}

TEST(ReapUnwaitedChildren, CatchesUpAfterTheRunnersOwnWait) {
    // The waited child ends first and is peeked first: the others wait for the runner.
    const pid_t waited = ended_child(5);
    const pid_t other = ended_child(0);
    process::set_waited_child(waited);
    process::reap_unwaited_children();
    EXPECT_FALSE(reaped(waited));
    int status = 0;
    ASSERT_EQ(waitpid(waited, &status, 0), waited);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    process::set_waited_child(0);
    process::reap_unwaited_children();
    EXPECT_TRUE(reaped(other));
}

TEST(ReapUnwaitedChildren, HandlerReapsChildrenWhenNobodyWaits) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = process::my_sigchld_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ASSERT_EQ(sigaction(SIGCHLD, &sa, &old), 0);
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    if (pid < 0) {
        const int error = errno;
        sigaction(SIGCHLD, &old, nullptr);
        FAIL() << "fork: " << strerror(error);
    }
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = kill(pid, 0) != 0 && errno == ESRCH;  // a zombie still answers kill
    }
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(gone) << "the ended child stayed a zombie";
}

}  // namespace
