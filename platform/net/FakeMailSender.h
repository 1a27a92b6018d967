#pragma once

#include <vector>

#include "platform/net/MailSender.h"

namespace platform::net {

// Records every message with its server and answers with `result`.
class FakeMailSender : public MailSender {
public:
    struct Sent {
        MailMessageFields message;
        SmtpServer server;
    };

    bool send(const MailMessageFields& message, const SmtpServer& server) override
    {
        sent.push_back({message, server});
        return result;
    }

    bool result = true;
    std::vector<Sent> sent;
};

}  // namespace platform::net
