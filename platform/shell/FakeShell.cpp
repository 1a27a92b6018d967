#include "platform/shell/FakeShell.h"

namespace platform::shell {

OpenResult FakeShell::open(const std::string& target, const std::string& parameters)
{
    requests.push_back({target, parameters});
    return result;
}

}  // namespace platform::shell
