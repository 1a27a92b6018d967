/*
 * Logs each call as a Request and returns the preset result, without starting anything.
 */
#include "platform/shell/FakeShell.h"

namespace platform::shell {

OpenResult FakeShell::run(const std::string& program, const std::string& parameters)
{
    requests.push_back({program, parameters, true});
    return result;
}

OpenResult FakeShell::open(const std::string& target)
{
    requests.push_back({target, {}, false});
    return result;
}

}  // namespace platform::shell
