/*
 * Tells whether the process may read disks, from its effective ids and the system's group
 * database. The form without parameters collects both inputs and passes them to the two-parameter
 * form, which makes no system calls and so gives the same answer for the same values.
 */
#include "recovery/ui/app/UserAdmin.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>

#include <algorithm>

namespace recovery::ui {

ProcessCredentials CurrentCredentials()
{
    ProcessCredentials credentials;
    credentials.effectiveUser = geteuid();
    credentials.effectiveGroup = getegid();
    // Size 0 only asks for the number of groups; the second call fills the list and its result
    // trims it, to nothing on failure.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        credentials.groups.resize(static_cast<std::size_t>(count));
        const int got = getgroups(count, credentials.groups.data());
        credentials.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return credentials;
}

std::optional<gid_t> DiskGroup()
{
    // getgrnam_r with a buffer that grows: group entries can be long.
    std::vector<char> buffer(1024);
    group entry{};
    group* found = nullptr;
    // ERANGE means too small a buffer: it doubles up to 1048576 bytes, then the group counts as
    // absent.
    while (getgrnam_r("disk", &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return found->gr_gid;
}

bool IsUserAdmin(const ProcessCredentials& credentials, std::optional<gid_t> diskGroup)
{
    if (credentials.effectiveUser == 0) return true;
    if (!diskGroup) return false;
    return credentials.effectiveGroup == *diskGroup ||
           std::find(credentials.groups.begin(), credentials.groups.end(), *diskGroup) != credentials.groups.end();
}

bool IsUserAdmin()
{
    return IsUserAdmin(CurrentCredentials(), DiskGroup());
}

}  // namespace recovery::ui
