// Atomic replacement: the content and mode land exactly, a symlink at the target is
// replaced rather than followed, and a failure at any step leaves the old file and
// no temporary file behind.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "test_files.h"

namespace {

using test_support::file_mode;
using test_support::list_dir;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// The fault hook is a plain function pointer; these carry its instructions.
platform::atomic_write_step g_fail_at;
// Returns EIO only at the step named in g_fail_at and 0 (carry on) at every other step, so
// g_fail_at must be set before the hook is installed.
int fail_at_step(platform::atomic_write_step step) { return step == g_fail_at ? EIO : 0; }

// Installs the fault hook for one scope and clears it to nullptr on destruction, so an ASSERT that
// leaves the test early cannot leave the hook active for later tests.
struct hook_guard {
    explicit hook_guard(platform::atomic_write_fault_hook h) {
        platform::set_atomic_write_fault_hook(h);
    }
    ~hook_guard() { platform::set_atomic_write_fault_hook(nullptr); }
};

// The final mode must equal the requested one even under umask 0777, which would strip every bit
// from a mode given only at creation.
TEST(AtomicFile, WritesContentWithExactModeWhateverTheUmask) {
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{0, 0600}, {077, 0644}, {022, 0640}, {0777, 0600}};
    temp_dir dir;
    const std::string path = dir.file("target");
    for (const auto& c : cases) {
        test_support::scoped_umask mask(c.umask);
        // The explicit length 13 keeps the embedded NUL and 0xff bytes, and the mode suffix makes
        // each pass's content differ, so a write that silently did nothing is caught.
        const std::string content = std::string("line\n\0binary\xff", 13) + std::to_string(c.mode);
        platform::write_file_atomically(path, content, c.mode);
        EXPECT_EQ(read_file(path), content);
        EXPECT_EQ(file_mode(path), c.mode) << std::oct << c.umask;
        // Only the target may remain: no temporary file is left after success.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"target"});
    }
}

TEST(AtomicFile, SymlinkAtTargetIsReplacedNotFollowed) {
    temp_dir dir;
    const std::string victim = dir.file("victim");
    write_file(victim, "untouched");
    const std::string dangling = dir.file("nowhere");
    // Covers both a link to an existing file and a dangling link; following the dangling one would
    // create "nowhere".
    for (const std::string& link_to : {victim, dangling}) {
        const std::string path = dir.file("link");
        // Clears the previous pass's result so symlink can succeed; on the first pass the path
        // does not exist and the failure is harmless.
        unlink(path.c_str());
        ASSERT_EQ(symlink(link_to.c_str(), path.c_str()), 0);
        platform::write_file_atomically(path, "new", 0600);
        struct stat st = {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << link_to;
        EXPECT_EQ(read_file(path), "new");
    }
    EXPECT_EQ(read_file(victim), "untouched");
    // The dangling link's target must still not exist after the write.
    EXPECT_NE(access(dangling.c_str(), F_OK), 0);
}

// The rename case belongs here too: a failed rename must also leave the old file and remove the
// temporary.
TEST(AtomicFile, FailureBeforeTheRenameKeepsTheOldFileAndNoTemporary) {
    const struct {
        platform::atomic_write_step step;
        const char* operation;
    } cases[] = {
        {platform::atomic_write_create, "create "}, {platform::atomic_write_chmod, "chmod "},
        {platform::atomic_write_write, "write "},   {platform::atomic_write_fsync, "fsync "},
        {platform::atomic_write_rename, "rename "},
    };
    temp_dir dir;
    const std::string path = dir.file("seed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        write_file(path, "old content");
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        // Set before the guard installs fail_at_step, so the hook never sees a stale step.
        g_fail_at = c.step;
        hook_guard guard(fail_at_step);
        try {
            platform::write_file_atomically(path, "new content", 0600);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            const std::string what = e.what();
            // find returning 0 means the message begins with the operation, for example "chmod ",
            // followed by the path and the strerror text.
            EXPECT_EQ(what.find(c.operation), 0u) << what;
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(EIO)), std::string::npos) << what;
            EXPECT_EQ(e.code().value(), EIO);
        }
        EXPECT_EQ(read_file(path), "old content");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"seed"});
    }
}

// The directory fsync comes after the rename, so the new content is already in place even though
// the call still throws.
TEST(AtomicFile, DirectorySyncFailureIsReportedAfterTheReplacement) {
    temp_dir dir;
    const std::string path = dir.file("conf");
    write_file(path, "old");
    g_fail_at = platform::atomic_write_fsync_dir;
    hook_guard guard(fail_at_step);
    EXPECT_THROW(platform::write_file_atomically(path, "new", 0600), std::system_error);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"conf"});
}

// From its creation on, the temporary file is owner-only (it only widens to the final
// mode afterwards, on the descriptor), and its descriptor is close-on-exec.
struct temp_observation {
    bool seen = false;
    mode_t mode = 0;
    bool cloexec = false;
    std::string dir;
};
temp_observation g_observed;

// Runs at the chmod step, before any widening, and scans /proc/self/fd for a descriptor whose
// target lies in the test directory and contains ".tmp.", recording its permission bits and
// FD_CLOEXEC flag.
int observe_temp(platform::atomic_write_step step) {
    if (step != platform::atomic_write_chmod) return 0;
    for (const auto& fd_name : list_dir("/proc/self/fd")) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + fd_name;
        // readlink does not NUL-terminate; the zeroed buffer and the size minus one keep a
        // terminator in place.
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        const std::string t = target;
        // g_observed.dir ends in "/", so only files directly below the test directory match, not a
        // sibling whose name shares the prefix.
        if (t.compare(0, g_observed.dir.size(), g_observed.dir) != 0) continue;
        if (t.find(".tmp.") == std::string::npos) continue;
        const int fd = std::stoi(fd_name);
        struct stat st = {};
        fstat(fd, &st);
        g_observed.seen = true;
        g_observed.mode = st.st_mode & 07777;
        g_observed.cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    return 0;
}

TEST(AtomicFile, TemporaryIsPrivateAndCloseOnExecFromTheStart) {
    temp_dir dir;
    // With umask 0, a 0600 temporary can only come from the code itself, not from the mask
    // narrowing 0644.
    test_support::scoped_umask mask(0);
    g_observed = temp_observation();
    g_observed.dir = dir.path() + "/";
    hook_guard guard(observe_temp);
    platform::write_file_atomically(dir.file("conf"), "content", 0644);
    ASSERT_TRUE(g_observed.seen);
    // Private while being written, even though the requested final mode 0644 is wider.
    EXPECT_EQ(g_observed.mode, 0600u);
    EXPECT_EQ(test_support::file_mode(dir.file("conf")), 0644u);
    EXPECT_TRUE(g_observed.cloexec);
}

// A missing parent directory and a target that is a directory both have to throw, with the target
// named in the message.
TEST(AtomicFile, ImpossibleTargetsThrowAndLeaveNothingBehind) {
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0700), 0);
    const std::vector<std::string> targets = {dir.file("missing/file"), dir.file("a-directory")};
    for (const auto& target : targets) {
        try {
            platform::write_file_atomically(target, "x", 0600);
            ADD_FAILURE() << "no exception for " << target;
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a-directory"});
}

// The ID of a process that has ended and been reaped.
pid_t ended_process() {
    // The child exits at once and the parent reaps it; a failed fork returns -1, which the
    // caller's ASSERT_GT rejects.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return pid;
}

// A writer of the import file killed before its rename leaves a temporary file with a
// seed base in it: it goes, while the file of a writer still at work, and anything not
// named like one of ours, stays.
TEST(AtomicFile, AbandonedTemporariesGoOnlyOnceTheirWriterHasEnded) {
    const pid_t ended = ended_process();
    ASSERT_GT(ended, 0);
    temp_dir dir;
    const std::string path = dir.file("import");
    // gone is the PID of a writer that has ended, while alive is this test process, which still
    // counts as a writer at work.
    const std::string gone = std::to_string(ended);
    const std::string alive = std::to_string(getpid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"import.tmp." + gone + ".1.0.123", true},
        {"import.tmp." + gone + ".7.3.4", true},
        {"import.tmp." + alive + ".1.0.123", false},  // still writing
        {"import.tmp.x" + gone + ".1.0.1", false},
        {"import.tmp..1.0.1", false},
        {"import.tmp." + gone, false},  // not the form of our names
        {"import.tmp.12345678901.1.0.1", false},
        {"other.tmp." + gone + ".1.0.1", false},
        {"import", false},
    };
    // Each candidate holds seed-base text, so a file that is wrongly kept or wrongly removed is
    // visible in the listing.
    for (const auto& c : cases) write_file(dir.file(c.name), "seedBase=secret");
    // A symlink with the exact name of an abandoned temporary must survive; only regular files are
    // removed.
    const std::string link = "import.tmp." + gone + ".9.9.9";
    ASSERT_EQ(symlink(dir.file("import").c_str(), dir.file(link).c_str()), 0);

    platform::remove_abandoned_temporaries(path);
    std::vector<std::string> expected = {link};
    for (const auto& c : cases) {
        if (!c.removed) expected.push_back(c.name);
    }
    // Both lists are sorted because list_dir's order is not relied on.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> left = list_dir(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
}

}  // namespace
