#pragma once

// Running a task as another user: the user's password is checked by the
// system, and then only the calling thread takes on that user's identity
// (user, primary group and supplementary groups) until it ends. The rest of
// the process keeps its own.

#include <memory>
#include <string>

namespace platform::logon {

struct LogonResult {
    bool ok = false;
    std::string message;  // the system's text for the failure; empty on success
};

class UserLogon {
public:
    virtual ~UserLogon() = default;
    // The identity change cannot be undone on this thread.
    virtual LogonResult logOnThread(const std::string& user, const std::string& password) = 0;
};

// The installed log-on service; the system's (PAM) until a test installs
// another. install() returns the previous one; null restores the system's.
std::shared_ptr<UserLogon> currentUserLogon();
std::shared_ptr<UserLogon> installUserLogon(std::shared_ptr<UserLogon> logon);

}  // namespace platform::logon
