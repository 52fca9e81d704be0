// The abstract password changer the update cycle sets passwords through.
#pragma once

#include <string>

namespace pwd {

class password_changer {
  public:
    virtual ~password_changer() = default;
    // On return the account's password is new_pwd. Throws password_change_exception
    // on any failure; the exception text never holds the password.
    virtual void change_password(const std::string& username, const std::string& new_pwd) = 0;
};

}  // namespace pwd
