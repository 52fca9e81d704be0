// Small fixtures for the runtime utility tests: an environment variable set for one
// scope and a file read line by line.
#pragma once

#include <stdlib.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace utils_fixtures {

// Sets (or, with nullopt, unsets) a variable and restores its old state on exit.
class scoped_env {
  public:
    scoped_env(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = ::getenv(name)) _old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~scoped_env() {
        if (_old) {
            ::setenv(_name.c_str(), _old->c_str(), 1);
        } else {
            ::unsetenv(_name.c_str());
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    std::string _name;
    std::optional<std::string> _old;
};

inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace utils_fixtures
