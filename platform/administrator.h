// Whether the user may run the program: the stand-in for membership in the Administrators group is
// the effective user id 0 or membership in the system's administrator group ("sudo" or "wheel").
#pragma once

#include <span>
#include <sys/types.h>

namespace qvr::platform {

/* The calling process's effective user and its groups; false when the groups cannot be read. */
bool isAdministrator();

/* The rule itself: user 0, or one of the groups is one of the administrator groups. */
bool isAdministratorAccount(uid_t user, std::span<const gid_t> groups, std::span<const gid_t> administratorGroups);

} // namespace qvr::platform
