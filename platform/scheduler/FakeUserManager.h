#pragma once

#include <string>
#include <vector>

#include "platform/scheduler/UserManager.h"

namespace platform::scheduler {

// Records every systemctl call; answers with `failure` for calls whose
// first argument is `failing` (e.g. "restart").
class FakeUserManager final : public UserManager {
public:
    bool answers() override { return answering; }
    std::error_code systemctl(const std::vector<std::string>& arguments) override
    {
        calls.push_back(arguments);
        if (!arguments.empty() && arguments.front() == failing) return failure;
        return {};
    }

    bool answering = true;
    std::string failing;
    std::error_code failure = std::make_error_code(std::errc::timed_out);
    std::vector<std::vector<std::string>> calls;
};

}  // namespace platform::scheduler
