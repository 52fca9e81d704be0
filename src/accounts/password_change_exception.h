// The one exception type of password changes; its text never holds a password.
#pragma once

#include <stdexcept>
#include <string>

namespace pwd {

class password_change_exception : public std::runtime_error {
  public:
    explicit password_change_exception(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace pwd
