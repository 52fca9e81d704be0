// Sets an account's password through the PAM "passwd" service without a terminal:
// the conversation answers every hidden prompt with the new password itself.
#include "accounts/pam_password_changer.h"

#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "accounts/password_change_exception.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace pwd {

namespace {

// The private, zero-terminated copy of the password that the conversation reads;
// wiped before its memory goes back, on every path out of change_password.
class password_buffer {
  public:
    explicit password_buffer(const std::string& password)
        : _bytes(password.begin(), password.end()) {
        _bytes.push_back('\0');
    }
    ~password_buffer() { utils::secure_wipe(_bytes.data(), _bytes.size()); }
    password_buffer(const password_buffer&) = delete;
    password_buffer& operator=(const password_buffer&) = delete;

    char* data() { return _bytes.data(); }

  private:
    std::vector<char> _bytes;
};

// Frees a response array PAM has not taken yet, wiping any answer already in it.
void free_responses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            utils::secure_wipe(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

}  // namespace

int pam_conv_funct(int num_msg, const pam_message** msgm, pam_response** response,
                   void* appdata_ptr) {
    if (num_msg <= 0) return PAM_CONV_ERR;
    auto* responses = static_cast<pam_response*>(std::calloc(num_msg, sizeof(pam_response)));
    if (responses == nullptr) return PAM_CONV_ERR;

    const char* password = static_cast<const char*>(appdata_ptr);
    for (int i = 0; i < num_msg; ++i) {
        responses[i].resp_retcode = 0;
        const bool hidden_prompt = msgm[i]->msg_style == PAM_PROMPT_ECHO_OFF;
        responses[i].resp = strdup(hidden_prompt ? password : "");
        if (responses[i].resp == nullptr) {
            // A half-filled array would hand PAM null answers; give nothing instead.
            free_responses(responses, i);
            return PAM_CONV_ERR;
        }
    }
    *response = responses;
    return PAM_SUCCESS;
}

void pam_password_changer::change_password(const std::string& username,
                                           const std::string& new_pwd) {
    if (new_pwd.empty()) {
        throw password_change_exception(
            str::make_string("empty password not allowed for user: ", username));
    }
    if (getpwnam(username.c_str()) == nullptr) {
        throw password_change_exception(str::make_string("invalid user name: ", username));
    }

    password_buffer buffer(new_pwd);
    const pam_conv conversation = {pam_conv_funct, buffer.data()};
    pam_handle_t* handle = nullptr;
    const int start_status = pam_start("passwd", username.c_str(), &conversation, &handle);
    if (start_status != PAM_SUCCESS) {
        throw password_change_exception(
            str::make_string("pam start failed: ", pam_strerror(handle, start_status)));
    }

    const int status = pam_chauthtok(handle, 0);
    // The text must be taken while the handle still exists.
    std::string failure;
    if (status != PAM_SUCCESS) failure = pam_strerror(handle, status);
    pam_end(handle, status);
    if (status != PAM_SUCCESS) {
        throw password_change_exception(str::make_string("pam chauthtok failed: ", failure));
    }
}

}  // namespace pwd
