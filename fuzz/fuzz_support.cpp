/*
 * Implements the helpers every fuzz target shares. `init` installs a logger that only counts
 * message sizes, plus fixed secrets. `scratch_dir` creates the per-process directory lazily on its
 * first call and registers its removal at exit, and `scratch_path` and `write_file` build on it.
 * `fail` and `check` turn broken invariants into aborts, and `cursor` hands out the input front to
 * back.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/secrets.h"
#include "utils/logger.h"

namespace fuzz {

namespace {

// Composed lines are dropped: the messages must be built (that code is fuzzed too),
// but a log file would cost more than the code under test.
class silent_logger : public utils::logger {
  public:
    void setDebug(bool) override {}
    // Reporting debug as enabled makes callers compose their debug lines as well.
    bool isDebug() override { return true; }
    void debug(const std::string& m) override { _bytes += m.size(); }
    void info(const std::string& m) override { _bytes += m.size(); }
    void error(const std::string& m) override { _bytes += m.size(); }

  private:
    size_t _bytes = 0;
};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// FTW_DEPTH visits a directory's entries before the directory itself, so `remove` finds it empty;
// FTW_PHYS removes symlinks instead of following them.
void remove_scratch() { ::nftw(scratch_dir().c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); }

}  // namespace

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    static silent_logger logger;
    utils::set_logger(&logger);
    // The same values the unit tests use; any fixed pair will do.
    pwd::shared_secrets secrets;
    for (size_t i = 0; i < secrets.seed_base.size(); ++i) {
        secrets.seed_base[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < secrets.pass_con.size(); ++i) {
        secrets.pass_con[i] = static_cast<uint8_t>(0x10 + i);
    }
    pwd::install_shared_secrets(secrets);
}

const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* base = std::getenv("MG_FUZZ_TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/dev/shm") + "/mg-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so `pattern` becomes the created directory's path.
        if (::mkdtemp(&pattern[0]) == nullptr) {
            fail("cannot create the scratch directory " + pattern + ": " + std::strerror(errno));
        }
        return pattern;
    }();
    // Runs after the directory exists, and as a static initializer only once, so `remove_scratch`
    // is registered a single time.
    static const bool cleanup_registered = (std::atexit(remove_scratch), true);
    (void)cleanup_registered;
    return dir;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
    // open's mode is masked by the umask (umask 077 turns 0644 into 0600), so fchmod sets `mode`
    // exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) fail("cannot write " + path);
}

void fail(const std::string& message) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

uint8_t cursor::byte() {
    // An exhausted cursor yields 0 instead of failing, so fields past the end read as empty.
    if (_size == 0) return 0;
    --_size;
    return *_data++;
}

std::string cursor::short_string(size_t max) {
    // With max 40 and a length byte of 100, 100 % 41 = 18 bytes, clipped to what remains.
    size_t length = byte() % (max + 1);
    if (length > _size) length = _size;
    std::string s(reinterpret_cast<const char*>(_data), length);
    _data += length;
    _size -= length;
    return s;
}

std::string cursor::rest() {
    std::string s(reinterpret_cast<const char*>(_data), _size);
    _data += _size;
    _size = 0;
    return s;
}

}  // namespace fuzz
