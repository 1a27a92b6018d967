#pragma once

// The system's log-on: PAM checks the password and the account under the
// program's own service name, then the calling thread switches to the
// user. Only a thread running as root may switch, so without root every
// log-on fails with "Operation not permitted".

#include <string>

#include "platform/logon/UserLogon.h"

namespace platform::logon {

inline constexpr const char* kPamServiceName = "vellumkeep";

class PamUserLogon final : public UserLogon {
public:
    // An empty folder reads the service from the system's PAM configuration.
    explicit PamUserLogon(std::string serviceName = kPamServiceName, std::string configFolder = {})
        : serviceName_(std::move(serviceName)), configFolder_(std::move(configFolder))
    {
    }

    LogonResult logOnThread(const std::string& user, const std::string& password) override;

private:
    std::string serviceName_;
    std::string configFolder_;
};

}  // namespace platform::logon
