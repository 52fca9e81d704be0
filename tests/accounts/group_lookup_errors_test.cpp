// How a failed group lookup is told apart: the C library's files backend returns no
// entry and leaves errno alone for a missing group, and sets errno when the database
// cannot be read. This binary's getgrnam stands in for the C library's to play both,
// so a stale errno from an earlier call can be planted.
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "accounts/group.h"

namespace {
int g_lookup_errno = 0;      // what the lookup sets; 0 leaves errno as it found it
int g_errno_at_lookup = -1;  // what the lookup saw on entry
}  // namespace

extern "C" struct group* getgrnam(const char*) {
    g_errno_at_lookup = errno;
    if (g_lookup_errno != 0) errno = g_lookup_errno;
    return nullptr;
}

namespace {

TEST(GroupLookupErrors, MissingGroupOrUnreadableDatabase) {
    struct lookup {
        int stale_errno;
        int lookup_errno;
        const char* message;
    };
    const lookup cases[] = {
        {0, 0, "unable to list group (admins) : no such group"},
        {EBADF, 0, "unable to list group (admins) : no such group"},
        {ENOENT, 0, "unable to list group (admins) : no such group"},
        {0, EIO, "unable to list group (admins) : Input/output error"},
        {EBADF, EMFILE, "unable to list group (admins) : Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stale_errno) + " " + std::to_string(c.lookup_errno));
        g_lookup_errno = c.lookup_errno;
        errno = c.stale_errno;
        try {
            pwd::list_users_in_group("admins");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(g_errno_at_lookup, 0) << "errno not cleared before the lookup";
    }
}

}  // namespace
