#pragma once

// Starting a program, and opening a document, folder or web address the way
// the desktop does. The two stay apart: a text meant as a document never
// starts a program, however it is named. Nothing goes through a command shell.

#include <memory>
#include <string>

namespace platform::shell {

struct OpenResult {
    int error = 0;          // errno value; 0 when the target was started
    std::string errorText;  // the system's text for the error
    bool noApplication = false;  // there is no program to open the document with
    explicit operator bool() const { return error == 0; }
};

class Shell {
public:
    virtual ~Shell() = default;
    // Starts the program (an executable path, or a name found on PATH) with
    // its parameters split into arguments.
    virtual OpenResult run(const std::string& program, const std::string& parameters) = 0;
    // Hands the document, folder or address to the desktop's opener as one argument.
    virtual OpenResult open(const std::string& target) = 0;
};

// The shell the programs use: the installed one, else the desktop's.
std::shared_ptr<Shell> currentShell();
// Installs a shell (tests install a fake); nothing means the desktop's again.
// Returns the one installed before.
std::shared_ptr<Shell> installShell(std::shared_ptr<Shell> shell);

}  // namespace platform::shell
