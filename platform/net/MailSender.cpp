/*
 * Holds the program's current mail sender in one shared slot, whose default comes from the network
 * module or, without it, is a sender that always reports failure.
 */
#include "platform/net/MailSender.h"

#include "platform/core/ServiceSlot.h"
#include "platform/net/NetModule.h"

namespace platform::net {
namespace {

// Without the network module nothing can be sent.
class UnavailableMailSender final : public MailSender {
public:
    bool send(const MailMessageFields&, const SmtpServer&) override { return false; }
};

ServiceSlot<MailSender>& senderSlot()
{
    // Being local to the function, the slot is built at the first call, whatever the order of
    // static objects elsewhere.
    static ServiceSlot<MailSender> slot([] {
        const NetModule* module = LoadNetModule();
        return module ? module->makeMailSender() : std::make_shared<UnavailableMailSender>();
    });
    return slot;
}

}  // namespace

std::shared_ptr<MailSender> currentMailSender()
{
    return senderSlot().current();
}

std::shared_ptr<MailSender> installMailSender(std::shared_ptr<MailSender> sender)
{
    return senderSlot().install(std::move(sender));
}

}  // namespace platform::net
