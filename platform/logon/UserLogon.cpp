/*
 * Holds the process's log-on service in one slot shared by both functions, with a factory that
 * makes a PamUserLogon for the default.
 */
#include "platform/logon/UserLogon.h"

#include "platform/core/ServiceSlot.h"
#include "platform/logon/PamUserLogon.h"

namespace platform::logon {
namespace {

ServiceSlot<UserLogon>& slot()
{
    static ServiceSlot<UserLogon> instance([] { return std::make_shared<PamUserLogon>(); });
    return instance;
}

}  // namespace

std::shared_ptr<UserLogon> currentUserLogon()
{
    return slot().current();
}

std::shared_ptr<UserLogon> installUserLogon(std::shared_ptr<UserLogon> logon)
{
    return slot().install(std::move(logon));
}

}  // namespace platform::logon
