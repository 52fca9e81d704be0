// Helpers shared by the configuration tests: a private temporary directory, small
// file utilities, and the keyed digest computed independently of the code under test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hex_encode.h"
#include "crypto/md5.h"
#include "test_support.h"

namespace config_test {

// Removes a directory tree without following symlinks.
void remove_tree(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with its files at scope end.
class temp_dir {
  public:
    temp_dir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/mg-config-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
        _path = tmpl;
    }
    ~temp_dir() { remove_tree(_path); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

  private:
    std::string _path;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path.c_str(), std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline mode_t file_mode(const std::string& path) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Names in a directory other than "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

// Hexadecimal MD5(value || test seedBaseSecret), as the management side writes it.
inline std::string keyed_hex(const std::string& value) {
    const pwd::shared_secrets secrets = test_support::test_secrets();
    hash::md5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    md5.update(secrets.seed_base.data(), secrets.seed_base.size());
    const hash::md5::result r = md5.finish();
    return hex_encode(r.value, r.size());
}

// Sets the umask for one scope.
class scoped_umask {
  public:
    explicit scoped_umask(mode_t mask) : _old(umask(mask)) {}
    ~scoped_umask() { umask(_old); }

  private:
    mode_t _old;
};

}  // namespace config_test
