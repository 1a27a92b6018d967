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
    };

    OpenResult open(const std::string& target, const std::string& parameters) override;

    OpenResult result;
    std::vector<Request> requests;
};

}  // namespace platform::shell
