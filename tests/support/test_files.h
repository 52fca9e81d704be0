// Files for tests: a private temporary directory removed with everything in it at
// scope end, whole-file reading and writing, modes, listings and the umask.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace test_support {

// A fresh directory under $TMPDIR (or /tmp) named <prefix>-XXXXXX. Throws
// std::runtime_error when it cannot be made. The destructor removes the tree without
// following symbolic links, after giving back any permission a test took away.
class temp_dir {
  public:
    explicit temp_dir(const std::string& prefix = "mg-test");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

  private:
    std::string _path;
};

// The whole file as bytes; "" when it cannot be read.
std::string read_file(const std::string& path);
// The file's lines without their line feeds.
std::vector<std::string> read_lines(const std::string& path);

// Replaces the file's content (creating it with mode 0666 & ~umask). Throws
// std::runtime_error when it cannot be written.
void write_file(const std::string& path, const std::string& content);

// The permission bits of path itself (a link is not followed); 0 when it is missing.
mode_t file_mode(const std::string& path);

// Names in a directory other than "." and "..", in no particular order.
std::vector<std::string> list_dir(const std::string& dir);

// Sets the umask for one scope.
class scoped_umask {
  public:
    explicit scoped_umask(mode_t mask) : _old(umask(mask)) {}
    ~scoped_umask() { umask(_old); }
    scoped_umask(const scoped_umask&) = delete;
    scoped_umask& operator=(const scoped_umask&) = delete;

  private:
    mode_t _old;
};

}  // namespace test_support
