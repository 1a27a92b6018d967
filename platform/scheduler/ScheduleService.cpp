/*
 * Finds out whether the user's systemd manager is running by looking for systemd's runtime folder
 * and then asking systemctl.
 */
#include "platform/scheduler/ScheduleService.h"

#include "platform/process/ChildProcess.h"

namespace platform::scheduler {

int scheduleServiceState(const std::filesystem::path& root, std::chrono::milliseconds timeout)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(root / "run" / "systemd" / "system", ec)) return kNoServiceManager;
    const process::CapturedRun run = process::runCaptured({"systemctl", "--user", "is-system-running"}, timeout, 256);
    if (run.startError != 0) return run.startError;
    if (run.timedOut) return 1;
    std::string state = run.output;
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) state.pop_back();
    // The printed word decides, not the exit status, because systemctl exits with an error for
    // "degraded".
    return state == "running" || state == "degraded" ? 0 : 1;
}

}  // namespace platform::scheduler
