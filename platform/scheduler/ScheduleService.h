#pragma once

// Whether the service that runs work items is up for this user: systemd is
// the init system and the user's manager runs.

#include <chrono>
#include <filesystem>

namespace platform::scheduler {

// The answer when systemd is not the init system.
inline constexpr int kNoServiceManager = 1;

// 0 when "systemctl --user is-system-running" prints "running" or
// "degraded" (a manager with a failed unit still runs timers) within the
// time-out; 1 for any other answer or none; kNoServiceManager when
// `root`/run/systemd/system does not exist; the error number when systemctl
// cannot be started.
int scheduleServiceState(const std::filesystem::path& root = "/",
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::scheduler
