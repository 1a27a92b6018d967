#include "tests/support/SmtpSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>

namespace fwtest {

SmtpSink::SmtpSink(const QStringList& extraArgs)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Debian's Python: the interpreter first on PATH cannot see aiosmtpd.
    process_.start("/usr/bin/python3", QStringList{FW_SMTP_SINK_SCRIPT} + extraArgs);
    if (!process_.waitForStarted(10000)) return;
    const QByteArray line = readLine(15000);
    if (line.startsWith("PORT ")) port_ = line.mid(5).trimmed().toInt();
}

SmtpSink::~SmtpSink()
{
    process_.closeWriteChannel();  // the sink stops when its input closes
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::optional<SmtpSink::Received> SmtpSink::next()
{
    const QByteArray line = readLine(10000);
    if (line.isEmpty()) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    Received r;
    r.from = o["from"].toString().toStdString();
    for (const auto& v : o["to"].toArray()) r.to.push_back(v.toString().toStdString());
    r.data = o["data"].toString().toStdString();
    return r;
}

QByteArray SmtpSink::readLine(int timeoutMs)
{
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(timeoutMs)) return {};
    return process_.readLine().trimmed();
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
            out += text[i];
        }
    }
    return out;
}

}  // namespace fwtest
