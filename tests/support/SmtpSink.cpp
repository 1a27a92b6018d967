/*
 * Runs a mail server script as a child process and turns its output into values a test can
 * compare: the constructor waits for the line naming the port, next() parses one line of JSON per
 * message, and readDelivered() splits such a message into header and body, passing the body
 * through decodeQuotedPrintable().
 */
#include "tests/support/SmtpSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <cstdlib>

namespace fwtest {

SmtpSink::SmtpSink(const QStringList& extraArgs)
{
    // Debian's Python: the interpreter first on PATH cannot see aiosmtpd.
    std::vector<std::string> argv{"/usr/bin/python3", FW_SMTP_SINK_SCRIPT};
    for (const QString& a : extraArgs) argv.push_back(a.toStdString());
    process_ = std::make_unique<TestProcess>(argv);
    if (!process_->started()) return;
    const std::string line = process_->readLine(std::chrono::seconds(15)).value_or("");
    // "PORT 2525" gives 2525; without such a line within 15 s port_ stays 0.
    if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
}

// The sink stops when its input closes (the process's destructor).
SmtpSink::~SmtpSink() = default;

std::optional<SmtpSink::Received> SmtpSink::next()
{
    const auto line = process_->readLine(std::chrono::seconds(10));
    // A timeout, the end of the sink's output and an empty line all give no message.
    if (!line || line->empty()) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    Received r;
    r.from = o["from"].toString().toStdString();
    for (const auto& v : o["to"].toArray()) r.to.push_back(v.toString().toStdString());
    r.data = o["data"].toString().toStdString();
    return r;
}

std::string decodeQuotedPrintable(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else if (text.compare(i + 1, 1, "\n") == 0) {
            i += 1;
        } else if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Not an escape: the '=' stays and the text after it is read normally, so "a=zz" comes
            // out unchanged, while "a=3Db" gives "a=b".
            out += text[i];
        }
    }
    return out;
}

DeliveredMail readDelivered(const SmtpSink::Received& got)
{
    DeliveredMail d;
    d.from = got.from;
    d.to = got.to.empty() ? "" : got.to.front();
    const std::size_t end = got.data.find("\r\n\r\n");
    const std::string header = got.data.substr(0, end);
    const std::size_t subject = header.find("Subject: ");
    // The subject may be the last header line, with no CR LF after it in header; find() then gives
    // npos and substr() takes the rest.
    if (subject != std::string::npos) d.subject = header.substr(subject + 9, header.find("\r\n", subject) - subject - 9);
    for (char c : decodeQuotedPrintable(end == std::string::npos ? "" : got.data.substr(end + 4)))
        if (c != '\r') d.body += c;
    while (!d.body.empty() && d.body.back() == '\n') d.body.pop_back();
    return d;
}

}  // namespace fwtest
