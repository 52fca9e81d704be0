// The one exception type of password changes; its text never holds a password.
#pragma once

#include <exception>
#include <string>

namespace pwd {

class password_change_exception : public std::exception {
public:
    explicit password_change_exception(const std::string& reason) : _reason(reason) {}
    ~password_change_exception() override = default;
    const char* what() const noexcept override { return _reason.c_str(); }

private:
    std::string _reason;
};

}  // namespace pwd
