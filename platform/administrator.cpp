/*
 * Decides administrator rights from the effective user id, the supplementary groups and the
 * effective group. These are matched against the ids of whichever of the sudo and wheel groups
 * exist on this system.
 */
#include "platform/administrator.h"

#include <algorithm>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace qvr::platform {
namespace {

constexpr const char *kAdministratorGroups[] = {"sudo", "wheel"};

/* The group's id, when the system has that group. */
bool groupId(const char *name, gid_t &out)
{
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group *found = nullptr;
    // getgrnam_r returns 0 with a null result when the group does not exist, so both a failure and
    // a missing group count as absent.
    if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    out = found->gr_gid;
    return true;
}

} // namespace

bool isAdministratorAccount(uid_t user, std::span<const gid_t> groups, std::span<const gid_t> administratorGroups)
{
    if (user == 0)
        return true;
    return std::any_of(groups.begin(), groups.end(), [&](gid_t id) {
        return std::find(administratorGroups.begin(), administratorGroups.end(), id) != administratorGroups.end();
    });
}

bool isAdministrator()
{
    const uid_t user = ::geteuid();
    if (user == 0)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1);
    const int read = ::getgroups(count, groups.data());
    if (read < 0)
        return false;
    groups.resize(static_cast<std::size_t>(read));
    // The effective group is added because getgroups need not include it.
    groups.push_back(::getegid());
    std::vector<gid_t> administrators;
    for (const char *name : kAdministratorGroups)
        if (gid_t id = 0; groupId(name, id))
            administrators.push_back(id);
    return isAdministratorAccount(user, groups, administrators);
}

} // namespace qvr::platform
