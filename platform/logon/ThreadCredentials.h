#pragma once

// The credentials of the calling thread alone. The C library's setuid
// family changes every thread of the process, so these use the system
// calls directly.

#include <sys/types.h>
#include <system_error>
#include <vector>

namespace platform::logon {

// Sets the supplementary groups first (only a privileged thread may), then
// real, effective and saved group, then user. On failure the steps already
// taken stay.
std::error_code switchThreadCredentials(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

}  // namespace platform::logon
