#pragma once

// Opening a program, document, folder or web address the way the desktop
// does. A program is started with its parameters split into arguments; any
// other target is handed to the desktop's opener. Nothing goes through a
// command shell.

#include <memory>
#include <string>

namespace platform::shell {

struct OpenResult {
    int error = 0;          // errno value; 0 when the target was started
    std::string errorText;  // the system's text for the error
    explicit operator bool() const { return error == 0; }
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual OpenResult open(const std::string& target, const std::string& parameters) = 0;
};

// The shell the programs use: the installed one, else the desktop's.
std::shared_ptr<Shell> currentShell();
// Installs a shell (tests install a fake); nothing means the desktop's again.
// Returns the one installed before.
std::shared_ptr<Shell> installShell(std::shared_ptr<Shell> shell);

}  // namespace platform::shell
