#pragma once

// The network clients (FTP, SMTP) are built on POCO, whose libraries take
// longer to load than a short backup run takes; they live in a module of
// their own that is loaded the first time one of them is needed.

#include <memory>
#include <string>

namespace platform::net {

class FtpClientEngine;
class MailSender;

// What the module gives; its one entry point returns it.
struct NetModule {
    std::unique_ptr<FtpClientEngine> (*makeFtpClient)();
    std::shared_ptr<MailSender> (*makeMailSender)();
};

// The module's file name, and its entry point (extern "C").
inline constexpr const char* kNetModuleFileName = "libfw_platform_net_poco.so";
inline constexpr const char* kNetModuleEntry = "fw_net_module";

// Loaded once, beside the program or where the build put it; null when it
// cannot be, with the reason in `error`.
const NetModule* LoadNetModule(std::string* error = nullptr);

}  // namespace platform::net
