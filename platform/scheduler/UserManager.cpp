/*
 * Finds out whether a systemd user manager is there and runs systemctl calls for it, turning each
 * outcome into an error code. The two are independent: systemctl does not ask answers first.
 */
#include "platform/scheduler/UserManager.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/process/ChildProcess.h"

namespace platform::scheduler {

SystemctlUserManager::SystemctlUserManager(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool SystemctlUserManager::answers()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    // With the error code overload a failed lookup yields false instead of an exception.
    return std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", ec);
}

std::error_code SystemctlUserManager::systemctl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const process::CapturedRun run = process::runCaptured(argv, timeout_, 4096);
    // A failed start keeps its system error number and a time-out its own code; a signal or
    // non-zero exit becomes a general I/O error.
    if (run.startError != 0) return {run.startError, std::system_category()};
    if (run.timedOut) return std::make_error_code(std::errc::timed_out);
    if (run.status.signalled || run.status.code != 0) return std::make_error_code(std::errc::io_error);
    return {};
}

}  // namespace platform::scheduler
