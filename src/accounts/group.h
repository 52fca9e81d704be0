// Listing the members of a local group.
#pragma once

#include <string>
#include <vector>

namespace pwd {

// The names listed as members in the group entry, in its order (possibly none).
// Throws std::runtime_error "unable to list group (<name>) : <reason>".
std::vector<std::string> list_users_in_group(const std::string& group_name);

}  // namespace pwd
