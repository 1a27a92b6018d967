/*
 * Changes the calling thread's groups, group ids and user ids by direct system calls, stopping at
 * the first failure with its errno.
 */
#include "platform/logon/ThreadCredentials.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::logon {

std::error_code switchThreadCredentials(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    const auto failed = [] { return std::error_code(errno, std::generic_category()); };
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return failed();
    if (::syscall(SYS_setresgid, gid, gid, gid) != 0) return failed();
    // Last, because giving up root also gives up the right to make the two calls above.
    if (::syscall(SYS_setresuid, uid, uid, uid) != 0) return failed();
    return {};
}

}  // namespace platform::logon
