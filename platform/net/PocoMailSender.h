#pragma once

#include "platform/net/MailSender.h"

namespace platform::net {

// SMTP with the POCO client. A server that offers STARTTLS is only spoken
// to over TLS, its certificate verified (a failed verification is an error,
// never a fall-back to plain text). The password goes only with AUTH the
// server offers (PLAIN, else LOGIN), and in the clear only to a server that
// offers no TLS at all, with a warning. The name lookup and the connection
// are bounded by the connect time-out; the overall time-out bounds the whole
// conversation (a watchdog shuts the socket down when it runs out).
class PocoMailSender : public MailSender {
public:
    bool send(const MailMessageFields& message, const SmtpServer& server) override;
};

}  // namespace platform::net
