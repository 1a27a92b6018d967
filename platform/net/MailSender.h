#pragma once

// Sending one plain-text e-mail through an SMTP server.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::net {

struct MailMessageFields {
    std::string to;    // one or more addresses separated by commas, each "addr" or "Name <addr>"
    std::string from;  // "addr" or "Name <addr>"
    std::string subject;
    std::string body;
};

struct SmtpServer {
    std::string host;
    int port = 25;
    bool useAuthentication = false;
    std::string user;
    std::string password;
    // A server that does not answer cannot hold the caller longer than this.
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::milliseconds overallTimeout{60000};
    // Certificates (a PEM file) the server's must chain to; empty for the
    // system's store.
    std::string trustedCertificates;
    // Told once when the password had to go out unencrypted (the server
    // offers no TLS at all).
    std::function<void(const std::string&)> warning;
};

class MailSender {
public:
    virtual ~MailSender() = default;
    // True when the server took the message; every failure gives false.
    virtual bool send(const MailMessageFields& message, const SmtpServer& server) = 0;
};

// The sender the programs use: the installed one, else the SMTP client.
std::shared_ptr<MailSender> currentMailSender();
// Installs a sender (tests install a fake); nothing means the SMTP client
// again. Returns the one installed before.
std::shared_ptr<MailSender> installMailSender(std::shared_ptr<MailSender> sender);

}  // namespace platform::net
