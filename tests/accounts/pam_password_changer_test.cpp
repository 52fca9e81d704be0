// The PAM password changer against a scripted "passwd" service (pam_wrapper) and
// accounts of the test's own (nss_wrapper). The module writes what it was told into a
// record file; the tests read it back.
#include "accounts/pam_password_changer.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "accounts/password_change_exception.h"
#include "test_files.h"
#include "wrapper_guard.h"

namespace {

// Every test needs both wrappers and is skipped when one is missing; MG_PAM_RECORD points the
// scripted module at a record file in this fixture's own temporary directory.
class PamPasswordChanger : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = accounts_test::activate_wrappers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        setenv("MG_PAM_RECORD", _record.c_str(), 1);
    }
    // Both variables belong to the whole process, so they are cleared to keep one test's record
    // path or script from reaching the next test.
    void TearDown() override {
        unsetenv("MG_PAM_RECORD");
        unsetenv("MG_PAM_SCRIPT");
    }

    // MG_PAM_SCRIPT chooses how the scripted module answers (confirm, refuse, silent); it is set
    // per call, so one test can switch scripts between two changes.
    void script(const char* name) { setenv("MG_PAM_SCRIPT", name, 1); }

    // The record as one text; empty when the module never ran.
    std::string record() const { return test_support::read_file(_record); }

    // Runs the change and returns the exception text ("" when it succeeded).
    std::string change(const std::string& user, const std::string& password) {
        // Only password_change_exception is turned into text; any other exception leaves this
        // helper and fails the test.
        try {
            _changer.change_password(user, password);
            return "";
        } catch (const pwd::password_change_exception& e) {
            return e.what();
        }
    }

    pwd::pam_password_changer _changer;
    // _record is built from _dir, and members initialise in declaration order, so _dir must stay
    // declared first.
    test_support::temp_dir _dir{"mg-pam"};
    const std::string _record = _dir.file("record");
};

TEST_F(PamPasswordChanger, AnswersBothHiddenPromptsWithThePasswordAndTheRestWithEmptyText) {
    script("confirm");
    EXPECT_EQ(change("mgtest-alice", "Kx7-new pass"), "");

    // Two conversations are expected: an info message and one hidden prompt, then an error, a
    // visible prompt and a hidden prompt; only the hidden prompts receive the password, the rest
    // get empty text, and the transaction ends with status 0.
    EXPECT_EQ(record(),
              "prelim user=mgtest-alice silent=0 expired-only=0\n"
              "update script=confirm\n"
              "conv count=2 rc=0\n"
              "answer info retcode=0 text=\n"
              "answer echo-off retcode=0 text=Kx7-new pass\n"
              "conv count=3 rc=0\n"
              "answer error retcode=0 text=\n"
              "answer echo-on retcode=0 text=\n"
              "answer echo-off retcode=0 text=Kx7-new pass\n"
              "set user=mgtest-alice password=Kx7-new pass\n"
              "end status=0\n");
}

TEST_F(PamPasswordChanger, RefusalCarriesPamsTextAndStillEndsTheTransaction) {
    script("refuse");
    const std::string message = change("mgtest-bob", "weak");

    EXPECT_EQ(message, "pam chauthtok failed: Authentication token manipulation error");
    // The module saw the password, as the record shows, but the exception text must never contain
    // it.
    EXPECT_EQ(message.find("weak"), std::string::npos);
    const std::string seen = record();
    EXPECT_NE(seen.find("answer echo-off retcode=0 text=weak\n"), std::string::npos) << seen;
    // An end status of PAM_AUTHTOK_ERR shows the transaction is still closed after the refusal.
    EXPECT_NE(seen.find("end status=" + std::to_string(PAM_AUTHTOK_ERR) + "\n"), std::string::npos)
        << seen;
}

TEST_F(PamPasswordChanger, ConversationWithoutMessagesIsAnError) {
    script("silent");
    const std::string message = change("mgtest-alice", "Kx7-new pass");

    // rfind from 0 checks a prefix only; the rest of the message is PAM's own text.
    EXPECT_EQ(message.rfind("pam chauthtok failed: ", 0), 0u) << message;
    const std::string seen = record();
    // A conversation with no messages must answer PAM_CONV_ERR, and that code becomes the
    // transaction's end status.
    EXPECT_NE(seen.find("conv count=0 rc=" + std::to_string(PAM_CONV_ERR) + "\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("end status=" + std::to_string(PAM_CONV_ERR) + "\n"), std::string::npos)
        << seen;
}

// Both checks come before PAM starts, the empty password first.
TEST_F(PamPasswordChanger, ChecksBeforePamInTheirOrder) {
    script("confirm");
    struct check {
        const char* user;
        const char* password;
        const char* message;
    };
    const check checks[] = {
        {"mgtest-alice", "", "empty password not allowed for user: mgtest-alice"},
        {"mgtest-nobody", "", "empty password not allowed for user: mgtest-nobody"},
        {"mgtest-nobody", "Kx7-new pass", "invalid user name: mgtest-nobody"},
        // Only the wrapped passwd file counts: the machine's root is unknown here.
        {"root", "Kx7-new pass", "invalid user name: root"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(std::string(c.user) + " / '" + c.password + "'");
        EXPECT_EQ(change(c.user, c.password), c.message);
    }
    // An empty record means the module never ran for any of the four cases.
    EXPECT_EQ(record(), "") << "PAM was started";
}

TEST_F(PamPasswordChanger, NextCallStartsAfreshAfterAFailure) {
    script("refuse");
    EXPECT_NE(change("mgtest-alice", "first"), "");
    script("confirm");
    // A refused change must not leave state behind: the next call, under a new script, succeeds
    // and sets the second password.
    EXPECT_EQ(change("mgtest-alice", "second pass"), "");
    EXPECT_NE(record().find("set user=mgtest-alice password=second pass\n"), std::string::npos);
}

}  // namespace
