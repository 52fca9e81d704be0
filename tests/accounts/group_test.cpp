// Group member listing against a group file of the test's own (nss_wrapper):
//   mgtest-admins:x:1700:mgtest-bob,mgtest-alice   (mgtest-carol has 1700 as primary group)
//   mgtest-empty:x:1701:
#include "accounts/group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrapper_guard.h"

namespace {

class GroupListing : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = accounts_test::activate_wrappers();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

TEST_F(GroupListing, ListsTheEntrysMembersInItsOrderOnly) {
    struct listing {
        const char* group;
        std::vector<std::string> members;
    };
    const listing cases[] = {
        // Entry order, not sorted; mgtest-carol only has it as primary group.
        {"mgtest-admins", {"mgtest-bob", "mgtest-alice"}},
        {"mgtest-empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(pwd::list_users_in_group(c.group), c.members);
    }
}

}  // namespace
