#pragma once

// Who may run the recovery program: it reads devices sector by sector, which
// needs root or the group that owns the disks ("disk").

#include <sys/types.h>

#include <optional>
#include <vector>

namespace recovery::ui {

struct ProcessCredentials {
    uid_t effectiveUser = 0;
    gid_t effectiveGroup = 0;
    std::vector<gid_t> groups;  // the supplementary groups
};

// The running process's.
ProcessCredentials CurrentCredentials();
// The id of the group "disk", when the system has one.
std::optional<gid_t> DiskGroup();

bool IsUserAdmin(const ProcessCredentials& credentials, std::optional<gid_t> diskGroup);
bool IsUserAdmin();

}  // namespace recovery::ui
