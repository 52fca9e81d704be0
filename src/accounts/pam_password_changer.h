// Sets a local account's password through the PAM "passwd" service, answering the
// service's prompts itself.
#pragma once

#include <security/pam_appl.h>

#include <string>

#include "accounts/password_changer.h"

namespace pwd {

class pam_password_changer : public password_changer {
  public:
    ~pam_password_changer() override = default;
    // Throws password_change_exception: "empty password not allowed for user: ",
    // "invalid user name: ", "pam start failed: " or "pam chauthtok failed: " + text.
    void change_password(const std::string& username, const std::string& new_pwd) override;
};

// The conversation: every echo-off prompt gets the password in appdata_ptr, every other
// message an empty answer; zero or fewer messages give PAM_CONV_ERR.
int pam_conv_funct(int num_msg, const pam_message** msgm, pam_response** response,
                   void* appdata_ptr);

}  // namespace pwd

namespace platform {

// The concrete password changer of this platform; main names it only through this.
using password_changer_t = pwd::pam_password_changer;

}  // namespace platform
