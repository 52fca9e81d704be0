// An environment variable set (or unset) for one scope.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace test_support {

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

}  // namespace test_support
