#pragma once

#include <string>
#include <vector>

#include "platform/shell/Shell.h"

namespace platform::shell {

// Records every open and answers with `result`.
class FakeShell : public Shell {
public:
    struct Request {
        std::string target;
        std::string parameters;
        bool program = false;  // run (true) or open (false)
    };

    OpenResult run(const std::string& program, const std::string& parameters) override;
    OpenResult open(const std::string& target) override;

    OpenResult result;
    std::vector<Request> requests;
};

}  // namespace platform::shell
