#pragma once

#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestProcess.h"

namespace fwtest {

// A real SMTP server on 127.0.0.1 (aiosmtpd under Debian's Python) that
// records each message it takes. Extra arguments: --user U --password P
// make it require authentication on the plain connection.
class SmtpSink {
public:
    struct Received {
        std::string from;
        std::vector<std::string> to;
        std::string data;
    };

    explicit SmtpSink(const QStringList& extraArgs = {});
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }  // 0 when the sink did not start
    std::optional<Received> next();     // the next message, waiting up to 10 s

private:
    std::unique_ptr<TestProcess> process_;
    int port_ = 0;
};

// The message text as a reader sees it: soft line breaks joined, "=XX" decoded.
std::string decodeQuotedPrintable(const std::string& text);

// What a reader of a received message sees: the envelope's sender and first
// recipient, the subject header, and the decoded body with LF line ends and
// no trailing line ends.
struct DeliveredMail {
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
};
DeliveredMail readDelivered(const SmtpSink::Received& got);

}  // namespace fwtest
