#pragma once

// The running systemd user manager, told of changed unit files. The unit
// files work without it (they take effect when it next starts), so a
// manager that does not run is no error.

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace platform::scheduler {

class UserManager {
public:
    virtual ~UserManager() = default;
    // A manager runs for this user and can be talked to.
    virtual bool answers() = 0;
    // One systemctl call for the user's manager ("daemon-reload",
    // "restart unit", ...).
    virtual std::error_code systemctl(const std::vector<std::string>& arguments) = 0;
};

// "systemctl --user" started without a shell, ended after the time-out.
class SystemctlUserManager final : public UserManager {
public:
    explicit SystemctlUserManager(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The manager's private socket exists in $XDG_RUNTIME_DIR.
    bool answers() override;
    std::error_code systemctl(const std::vector<std::string>& arguments) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace platform::scheduler
