// The PAM password changer against pam_matrix, the packaged test module that keeps
// passwords in a plain file. Runs under pam_wrapper with accounts of the test's own
// (nss_wrapper).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "accounts/pam_password_changer.h"
#include "accounts/password_change_exception.h"
#include "test_files.h"
#include "wrapper_guard.h"

namespace {

class PamMatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = accounts_test::activate_wrappers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        std::ofstream(_passdb) << "mgtest-alice:old-secret:passwd\n"
                                  "mgtest-bob:bobs-secret:passwd\n";
        setenv("PAM_MATRIX_PASSWD", _passdb.c_str(), 1);
    }
    void TearDown() override { unsetenv("PAM_MATRIX_PASSWD"); }
    std::string passdb() const { return test_support::read_file(_passdb); }

    test_support::temp_dir _dir{"mg-pam-matrix"};
    const std::string _passdb = _dir.file("passdb");
};

// pam_matrix asks for the current password first; like every hidden prompt it gets
// the new password, so the change only goes through when that is also the current one
// (the agent setting the same day's password again).
TEST_F(PamMatrix, CurrentPasswordPromptGetsTheNewPasswordToo) {
    pwd::pam_password_changer changer;
    changer.change_password("mgtest-bob", "bobs-secret");
    EXPECT_EQ(passdb(), "mgtest-alice:old-secret:passwd\nmgtest-bob:bobs-secret:passwd\n");

    try {
        changer.change_password("mgtest-alice", "Rx4 new secret");
        ADD_FAILURE() << "no exception";
    } catch (const pwd::password_change_exception& e) {
        EXPECT_STREQ(e.what(), "pam chauthtok failed: Authentication failure");
    }
    EXPECT_EQ(passdb(), "mgtest-alice:old-secret:passwd\nmgtest-bob:bobs-secret:passwd\n");
}

}  // namespace
