// Puts pam_wrapper and nss_wrapper in charge of this process and checks that they
// are. Without them a password change would go to the machine's own "passwd"
// service, so every test that calls PAM or looks up accounts checks this first and
// skips when it fails.
#pragma once

#include <string>

namespace accounts_test {

// Points the preloaded wrappers at the test's service directory and passwd/group
// files. Returns "" when both are preloaded and enabled, else the reason they are not.
std::string activate_wrappers();

}  // namespace accounts_test
