// Reading and durably, atomically replacing the agent's small private files (the
// import, configuration and seed files, and the admin tool's output). A reader sees
// either the old file or the complete new one, never a torn one, even across a
// crash or power loss. Descriptors are close-on-exec throughout, so a child started
// by the registration thread at the same moment never inherits one.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace platform {

// The largest file read_file_contents reads unless told otherwise: the files it reads
// are a few hundred bytes.
constexpr size_t kMaxReadSize = 1024 * 1024;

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

// Why a file was refused before its contents were used: the text is the problem alone
// ("is not a regular file", "permissions 0644 are too open ..."), for the caller to
// put after the file's name.
class file_refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The path holds no regular file (a symbolic link, FIFO, socket or device): to a
// caller, a file that is not there.
class not_regular_file : public file_refused {
  public:
    using file_refused::file_refused;
};

// Who may have written or may read a file we accept.
enum class file_access {
    any,                // a regular file, whoever owns it
    owner_writes_only,  // also owned by the effective user, not writable by group or others
    owner_only,         // also owned by the effective user, no group or other permissions
};

// What identifies one version of a file: a file replaced or rewritten since differs.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    bool operator==(const file_identity& other) const;
};

// The whole file, read through a descriptor opened without following a symbolic link
// at the path and without blocking, so a FIFO or a device planted there can neither
// hang the caller nor be read. Throws std::system_error ("open <path>" or "read
// <path>", with the system's reason) when it cannot be opened or read (a directory
// fails to read, as ever), not_regular_file when it is a symbolic link, FIFO, socket
// or device, and file_refused when it fails `access` or is larger than max_size. Fills *identity
// from the descriptor that was read.
std::string read_file_contents(const std::string& path, file_access access = file_access::any,
                               size_t max_size = kMaxReadSize, file_identity* identity = nullptr);

// Deletes `path` only while it is still the version `read` describes; true when it
// did. A file replaced in the meantime is left for its reader. Throws
// std::system_error ("unlink <path>") when the deletion itself fails.
bool remove_if_unchanged(const std::string& path, const file_identity& read);

// Checks that `path` is a directory of the effective user that group and others
// cannot write, so nobody else can delete, replace or plant the files in it. Throws
// std::runtime_error("configuration directory '<path>': <problem>").
void check_private_directory(const std::string& path);

// Removes the temporary files that write_file_atomically leaves beside `path` when
// the process dies between creating and renaming one (they may hold a seed). Call
// while no other writer of `path` runs. Errors are ignored: the next start tries again.
void remove_stale_temporaries(const std::string& path);

// Removes the temporary files beside `path` whose writer (the process ID in the name)
// no longer runs: for a file that other programs write, such as the import file, whose
// writer may be killed before its rename and leave a seed base behind. A writer still
// running keeps its file. Errors are ignored.
void remove_abandoned_temporaries(const std::string& path);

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
