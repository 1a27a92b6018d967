#pragma once

#include "platform/net/MailSender.h"

namespace platform::net {

// SMTP over a plain connection with the POCO client; with authentication it
// logs in with AUTH PLAIN where offered, else AUTH LOGIN. The connect
// time-out bounds the connection; the overall time-out bounds the whole
// conversation (a watchdog shuts the socket down when it runs out).
class PocoMailSender : public MailSender {
public:
    bool send(const MailMessageFields& message, const SmtpServer& server) override;
};

}  // namespace platform::net
