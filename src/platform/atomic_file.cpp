// Atomic file replacement: temporary file beside the target, fsync, rename, fsync
// of the directory. The temporary file is removed on every failure path. Reading
// goes through plain close-on-exec descriptors for the same reason as writing.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

std::string read_file_contents(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "open", path);
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            utils::secure_wipe(buffer, sizeof buffer);
            utils::secure_wipe(content);
            fail(err, "read", path);
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    utils::secure_wipe(buffer, sizeof buffer);  // may have held a seed
    return content;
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
