// The conversation function on its own: what PAM gets back for each kind of message,
// and that a failed allocation leaves nothing behind (leaks show under ASan).
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/pam_password_changer.h"

// The test binary's strdup replaces the C library's so that one allocation can be
// made to fail. Disarmed (negative) it behaves like the real one.
namespace {
int g_strdup_calls_before_failure = -1;
}

extern "C" char* strdup(const char* s) {
    if (g_strdup_calls_before_failure == 0) return nullptr;
    if (g_strdup_calls_before_failure > 0) --g_strdup_calls_before_failure;
    const size_t size = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, s, size);
    return copy;
}

namespace {

struct messages {
    std::vector<pam_message> storage;
    std::vector<const pam_message*> pointers;
    explicit messages(const std::vector<int>& styles) {
        for (int style : styles) storage.push_back({style, "prompt"});
        for (const auto& m : storage) pointers.push_back(&m);
    }
};

void release(pam_response* responses, size_t count) {
    for (size_t i = 0; i < count; ++i) std::free(responses[i].resp);
    std::free(responses);
}

TEST(PamConversation, EveryHiddenPromptGetsThePasswordEverythingElseEmptyText) {
    char password[] = "S3cret pass";
    const std::vector<int> styles = {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON,  PAM_ERROR_MSG,
                                     PAM_TEXT_INFO,       PAM_PROMPT_ECHO_OFF, 77};
    messages m(styles);
    pam_response* responses = nullptr;

    ASSERT_EQ(pwd::pam_conv_funct(static_cast<int>(styles.size()), m.pointers.data(), &responses,
                                  password),
              PAM_SUCCESS);
    ASSERT_NE(responses, nullptr);
    const char* expected[] = {password, "", "", "", password, ""};
    for (size_t i = 0; i < styles.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(responses[i].resp, nullptr);
        EXPECT_STREQ(responses[i].resp, expected[i]);
        EXPECT_EQ(responses[i].resp_retcode, 0);
        // A fresh copy each time: PAM frees every answer on its own.
        EXPECT_NE(responses[i].resp, password);
    }
    EXPECT_NE(responses[0].resp, responses[4].resp);
    release(responses, styles.size());
}

TEST(PamConversation, NoMessagesIsAnErrorAndAllocatesNothing) {
    char password[] = "S3cret pass";
    for (const int count : {0, -1}) {
        SCOPED_TRACE(count);
        pam_response* responses = nullptr;
        EXPECT_EQ(pwd::pam_conv_funct(count, nullptr, &responses, password), PAM_CONV_ERR);
        EXPECT_EQ(responses, nullptr);
    }
}

TEST(PamConversation, FailedCopyGivesAnErrorAndNoHalfFilledAnswers) {
    char password[] = "S3cret pass";
    messages m({PAM_TEXT_INFO, PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_OFF});
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        pam_response* responses = nullptr;
        g_strdup_calls_before_failure = failing;
        const int rc = pwd::pam_conv_funct(3, m.pointers.data(), &responses, password);
        g_strdup_calls_before_failure = -1;
        EXPECT_EQ(rc, PAM_CONV_ERR);
        EXPECT_EQ(responses, nullptr);
    }
}

}  // namespace
