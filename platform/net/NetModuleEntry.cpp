// The network module's one entry point (see NetModule.h).

#include "platform/net/NetModule.h"
#include "platform/net/PocoFtpClient.h"
#include "platform/net/PocoMailSender.h"

// Returns the table of factories. It is static so that the pointer stays valid after the call, and
// extern "C" with default visibility keeps the exported name equal to kNetModuleEntry.
extern "C" __attribute__((visibility("default"))) const platform::net::NetModule* fw_net_module()
{
    static const platform::net::NetModule module{
        [] { return std::unique_ptr<platform::net::FtpClientEngine>(std::make_unique<platform::net::PocoFtpClient>()); },
        [] { return std::shared_ptr<platform::net::MailSender>(std::make_shared<platform::net::PocoMailSender>()); },
    };
    return &module;
}
