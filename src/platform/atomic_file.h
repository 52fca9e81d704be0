// Reading and durably, atomically replacing the agent's small private files (the
// import, configuration and seed files, and the admin tool's output). A reader sees
// either the old file or the complete new one, never a torn one, even across a
// crash or power loss. Descriptors are close-on-exec throughout, so a child started
// by the registration thread at the same moment never inherits one.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Replaces `path` with `content`:
//   1. a temporary file in the same directory is created owner-only with
//      O_EXCL|O_CLOEXEC|O_NOFOLLOW, then set to exactly `mode` on its descriptor
//      (not reduced by the umask), so it is never wider than `mode`, and a secret
//      file is never readable by others at any moment;
//   2. the content is written and fsynced;
//   3. the temporary file is renamed over `path` (a symlink at `path` is replaced,
//      never followed), and the directory is fsynced.
// Throws std::system_error whose text names the operation, the path and the
// system's reason. A failure before the rename leaves the previous file untouched
// and removes the temporary file; a failure of the final directory fsync is
// reported although the new content is already in place.
void write_file_atomically(const std::string& path, const std::string& content, mode_t mode);

// The whole file. Throws std::system_error ("open <path>" or "read <path>", with the
// system's reason) when it cannot be opened or read.
std::string read_file_contents(const std::string& path);

// The steps of write_file_atomically, for the fault-injection seam below.
enum atomic_write_step {
    atomic_write_create,
    atomic_write_chmod,
    atomic_write_write,
    atomic_write_fsync,
    atomic_write_rename,
    atomic_write_fsync_dir,
};

// Test seam: when set, the hook is asked before each step; a non-zero result is
// taken as the errno of that step failing. Not thread-safe; tests only.
typedef int (*atomic_write_fault_hook)(atomic_write_step step);
void set_atomic_write_fault_hook(atomic_write_fault_hook hook);

}  // namespace platform
