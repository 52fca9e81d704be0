// Atomic file replacement: temporary file beside the target, fsync, rename, fsync
// of the directory. The temporary file is removed on every failure path. Reading
// goes through plain close-on-exec descriptors for the same reason as writing.
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "utils/make_string.h"
#include "utils/wipe.h"

namespace platform {

namespace {

atomic_write_fault_hook g_fault_hook = nullptr;

// Sets errno and returns true when the test seam asks this step to fail.
bool injected_failure(atomic_write_step step) {
    if (g_fault_hook == nullptr) return false;
    const int err = g_fault_hook(step);
    if (err == 0) return false;
    errno = err;
    return true;
}

[[noreturn]] void fail(int err, const std::string& operation, const std::string& path) {
    throw std::system_error(err, std::generic_category(), str::make_string(operation, " ", path));
}

struct descriptor_closer {
    int fd;
    ~descriptor_closer() { ::close(fd); }
};

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

file_refused too_large(size_t max_size) {
    return file_refused(str::make_string("is too large (more than ", max_size, " bytes)"));
}

// Owner and permission bits against `access`.
void check_permissions(const struct stat& st, file_access access) {
    if (access == file_access::any) return;
    if (st.st_uid != ::geteuid()) throw file_refused("is not owned by the effective user");
    const mode_t forbidden = access == file_access::owner_only ? 077 : 022;
    if ((st.st_mode & forbidden) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw file_refused(
            str::make_string("permissions ", mode, " are too open (group or others may ",
                             access == file_access::owner_only ? "access" : "write", " it)"));
    }
}

void check_access(const struct stat& st, file_access access, const std::string& path) {
    // A directory reports what reading it always reported.
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "read", path);
    if (!S_ISREG(st.st_mode)) throw not_regular_file("is not a regular file");
    check_permissions(st, access);
}

std::string directory_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name no other writer uses: pid, a per-process counter and the clock, so O_EXCL
// only collides with a stale leftover, and then the next name is tried. (rand() is
// left alone: the registration agent draws its nonces from it.)
std::string temp_name(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return str::make_string(path, ".tmp.", ::getpid(), ".", ++counter, ".", attempt, ".",
                            now.tv_nsec);
}

// Owns the temporary file until it has been renamed into place.
class temp_file {
  public:
    explicit temp_file(const std::string& target) {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            _path = temp_name(target, attempt);
            if (injected_failure(atomic_write_create)) fail(errno, "create", _path);
            _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         S_IRUSR | S_IWUSR);
            if (_fd >= 0) return;
            if (errno != EEXIST) fail(errno, "create", _path);
        }
        fail(EEXIST, "create", _path);
    }
    ~temp_file() {
        if (_fd >= 0) ::close(_fd);
        if (!_committed) ::unlink(_path.c_str());
    }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    int fd() const { return _fd; }
    const std::string& path() const { return _path; }
    void close_checked() {
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0) fail(errno, "close", _path);
    }
    void committed() { _committed = true; }

  private:
    std::string _path;
    int _fd = -1;
    bool _committed = false;
};

void write_all(int fd, const std::string& content, const std::string& path) {
    if (injected_failure(atomic_write_write)) fail(errno, "write", path);
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write", path);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void sync_directory(const std::string& dir) {
    if (injected_failure(atomic_write_fsync_dir)) fail(errno, "fsync directory", dir);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, "open directory", dir);
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err, "fsync directory", dir);
    }
    ::close(fd);
}

}  // namespace

void set_atomic_write_fault_hook(atomic_write_fault_hook hook) { g_fault_hook = hook; }

bool file_identity::operator==(const file_identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::string read_file_contents(const std::string& path, file_access access, size_t max_size,
                               file_identity* identity) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw not_regular_file("is a symbolic link");
        // A socket (or a device without a driver) cannot be opened at all.
        if (errno == ENXIO) throw not_regular_file("is not a regular file");
        fail(errno, "open", path);
    }
    const descriptor_closer closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0) fail(errno, "stat", path);
    check_access(st, access, path);
    if (static_cast<unsigned long long>(st.st_size) > max_size) throw too_large(max_size);
    if (identity != nullptr) *identity = identity_of(st);

    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            utils::secure_wipe(buffer, sizeof buffer);
            utils::secure_wipe(content);
            fail(err, "read", path);
        }
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > max_size) {
            utils::secure_wipe(buffer, sizeof buffer);
            utils::secure_wipe(content);
            throw too_large(max_size);
        }
    }
    utils::secure_wipe(buffer, sizeof buffer);  // may have held a seed
    return content;
}

bool remove_if_unchanged(const std::string& path, const file_identity& read) {
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        fail(errno, "stat", path);
    }
    if (!(identity_of(st) == read)) return false;
    if (::unlink(path.c_str()) != 0) fail(errno, "unlink", path);
    return true;
}

void check_private_directory(const std::string& path) {
    struct stat st = {};
    try {
        if (::stat(path.c_str(), &st) != 0) fail(errno, "stat", path);
        if (!S_ISDIR(st.st_mode)) throw file_refused("is not a directory");
        check_permissions(st, file_access::owner_writes_only);
    } catch (const std::system_error& e) {
        throw std::runtime_error(str::make_string("configuration directory '", path,
                                                  "': ", std::strerror(e.code().value())));
    } catch (const file_refused& e) {
        throw std::runtime_error(
            str::make_string("configuration directory '", path, "': ", e.what()));
    }
}

namespace {

// The writer's process ID from a temporary file's name after its prefix (temp_name),
// or 0 when the name does not have that form.
pid_t writer_of(const std::string& rest) {
    const std::string::size_type dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 9) return 0;
    pid_t pid = 0;
    for (std::string::size_type i = 0; i < dot; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

bool writer_gone(const std::string& rest) {
    const pid_t pid = writer_of(rest);
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes our own regular files named `path`.tmp.* for which `abandoned` holds.
void remove_temporaries(const std::string& path, bool (*abandoned)(const std::string& rest)) {
    const std::string dir = directory_of(path);
    const std::string::size_type slash = path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const uid_t me = ::geteuid();
    while (const struct dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (abandoned != nullptr && !abandoned(name.substr(prefix.size()))) continue;
        struct stat st = {};
        // Only our own regular files: a name alone proves nothing in a shared directory.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == me) {
            ::unlinkat(::dirfd(d), name.c_str(), 0);
        }
    }
    ::closedir(d);
}

}  // namespace

void remove_stale_temporaries(const std::string& path) { remove_temporaries(path, nullptr); }

void remove_abandoned_temporaries(const std::string& path) {
    remove_temporaries(path, writer_gone);
}

void write_file_atomically(const std::string& path, const std::string& content, mode_t mode) {
    temp_file temp(path);
    // The file was created owner-only; widen to the requested mode only now, and
    // exactly, whatever the umask (fchmod on the descriptor, so no path race).
    if (injected_failure(atomic_write_chmod) || ::fchmod(temp.fd(), mode) != 0) {
        fail(errno, "chmod", temp.path());
    }
    write_all(temp.fd(), content, temp.path());
    if (injected_failure(atomic_write_fsync) || ::fsync(temp.fd()) != 0) {
        fail(errno, "fsync", temp.path());
    }
    temp.close_checked();
    if (injected_failure(atomic_write_rename) || ::rename(temp.path().c_str(), path.c_str()) != 0) {
        fail(errno, str::make_string("rename ", temp.path(), " to"), path);
    }
    temp.committed();
    sync_directory(directory_of(path));
}

}  // namespace platform
