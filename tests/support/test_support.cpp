// The recording logger and test secrets shared by every test binary.
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace test_support {

void recording_logger::setDebug(bool enableDebug) { _debug = enableDebug; }
bool recording_logger::isDebug() { return _debug; }
// DEBUG lines are recorded only after setDebug(true). INFO and ERROR lines are always recorded.
void recording_logger::debug(const std::string& m) {
    if (_debug) add("DEBUG", m);
}
void recording_logger::info(const std::string& m) { add("INFO", m); }
void recording_logger::error(const std::string& m) { add("ERROR", m); }

void recording_logger::add(const char* level, const std::string& message) {
    // The mutex guards _lines against log calls made from several threads.
    pwd::lock_guard guard(_mutex);
    _lines.push_back({level, message});
}

void recording_logger::clear() {
    pwd::lock_guard guard(_mutex);
    _lines.clear();
}

std::vector<log_line> recording_logger::lines() {
    // Returns a copy made under the lock, so callers iterate without holding it.
    pwd::lock_guard guard(_mutex);
    return _lines;
}

std::vector<std::string> recording_logger::messages(const std::string& level) {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
        if (l.level == level) out.push_back(l.message);
    }
    return out;
}

std::string recording_logger::all_text() {
    std::string out;
    for (const auto& l : lines()) out += l.level + " " + l.message + "\n";
    return out;
}

recording_logger& test_logger() {
    // The function-local static is built on first use, so it already exists when the installer
    // below runs before main.
    static recording_logger instance;
    return instance;
}

namespace {
// Installed before main so that no unit can cache a null logger.
const bool installed = [] {
    utils::set_logger(&test_logger());
    return true;
}();
}  // namespace

pwd::shared_secrets test_secrets() {
    pwd::shared_secrets s;
    // seed_base is filled with 0, 1, 2, …, and pass_con with 0x10, 0x11, …, so every run uses the
    // same secrets.
    for (size_t i = 0; i < s.seed_base.size(); ++i) s.seed_base[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < s.pass_con.size(); ++i) s.pass_con[i] = static_cast<uint8_t>(0x10 + i);
    return s;
}

void install_test_secrets() { pwd::install_shared_secrets(test_secrets()); }

namespace {
// Lower-case digits, written here rather than by the code under test.
template <typename Bytes>
std::string hex(const Bytes& bytes) {
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}
}  // namespace

void write_test_secrets_file(const std::string& path) {
    const pwd::shared_secrets s = test_secrets();
    const std::string text =
        "seedBaseSecret=" + hex(s.seed_base) + "\npassConSecret=" + hex(s.pass_con) + "\n";
    // O_NOFOLLOW fails on a symbolic link at path. The mode passed to open applies only when the
    // file is created, and umask reduces it, so fchmod sets 0600 explicitly.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && fchmod(fd, 0600) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // errno is saved before close, which could change it.
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace test_support
