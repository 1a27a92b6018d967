#pragma once

// A scripted log-on for tests: accepts one user and password, refuses the
// rest with a set text, records every attempt and changes no identity.

#include <mutex>
#include <string>
#include <vector>

#include "platform/logon/UserLogon.h"

namespace platform::logon {

class FakeUserLogon final : public UserLogon {
public:
    FakeUserLogon(std::string user, std::string password, std::string refusal = "Authentication failure")
        : user_(std::move(user)), password_(std::move(password)), refusal_(std::move(refusal))
    {
    }

    LogonResult logOnThread(const std::string& user, const std::string& password) override
    {
        std::lock_guard lock(mutex_);
        attempts_.push_back(user);
        if (user == user_ && password == password_) return {true, {}};
        return {false, refusal_};
    }

    std::vector<std::string> attempts() const
    {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    const std::string user_;
    const std::string password_;
    const std::string refusal_;
    mutable std::mutex mutex_;
    std::vector<std::string> attempts_;
};

}  // namespace platform::logon
