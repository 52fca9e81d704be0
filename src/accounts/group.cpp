// Lists the members of a local group from the system's group database.
#include "accounts/group.h"

#include <grp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utils/make_string.h"

namespace pwd {

std::vector<std::string> list_users_in_group(const std::string& group_name) {
    // getgrnam leaves errno alone when the group simply does not exist, so a stale
    // value from an earlier call would be taken for a database error.
    errno = 0;
    const group* entry = getgrnam(group_name.c_str());
    if (entry == nullptr) {
        const int error = errno;
        throw std::runtime_error(
            str::make_string("unable to list group (", group_name,
                             ") : ", error != 0 ? std::strerror(error) : "no such group"));
    }
    std::vector<std::string> members;
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
        members.emplace_back(*member);
    }
    return members;
}

}  // namespace pwd
