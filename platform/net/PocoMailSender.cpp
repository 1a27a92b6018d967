#include "platform/net/PocoMailSender.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/core/ServiceSlot.h"
#include "platform/net/MailAddress.h"

using namespace std::chrono;

namespace platform::net {
namespace {


Poco::Timespan toTimespan(milliseconds ms)
{
    return Poco::Timespan(std::max<milliseconds::rep>(ms.count(), 1) * 1000);
}

// Writes to a socket the server (or our watchdog) has closed raise SIGPIPE,
// which would end the process; block it on this thread for the send and
// drop one that arrived meanwhile.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool wasPending_ = false;
};

// Shuts the connection down when the time runs out, so a blocked read or
// write fails at once. It works on its own duplicate of the descriptor, so
// the client closing the socket meanwhile can never make it touch another.
class ConnectionDeadline {
public:
    ConnectionDeadline(int socketFd, milliseconds limit) : fd_(::dup(socketFd))
    {
        thread_ = std::jthread([this, limit](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, limit, [] { return false; });
            if (stop.stop_requested() || fd_ < 0) return;
            expired_ = true;
            ::shutdown(fd_, SHUT_RDWR);
        });
    }
    ~ConnectionDeadline()
    {
        thread_.request_stop();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ConnectionDeadline(const ConnectionDeadline&) = delete;
    ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

    bool expired() const { return expired_; }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::atomic<bool> expired_{false};
    std::jthread thread_;
};

// PLAIN where the server offers it (POCO's LOGIN only understands servers
// that prompt with exactly "Username:"), else LOGIN.
Poco::Net::SMTPClientSession::LoginMethod chooseLoginMethod(Poco::Net::SMTPClientSession& session)
{
    std::string response;
    session.open();
    session.sendCommand("EHLO", Poco::Environment::nodeName(), response);
    std::istringstream lines(response);
    for (std::string line; std::getline(lines, line);) {
        std::string upper;
        for (char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.size() > 4 && upper.compare(4, 4, "AUTH") == 0 && upper.find(" PLAIN") != std::string::npos)
            return Poco::Net::SMTPClientSession::AUTH_PLAIN;
    }
    return Poco::Net::SMTPClientSession::AUTH_LOGIN;
}

bool needsQuotes(const std::string& name)
{
    return name.find_first_of("()<>@,;:\\\".[]") != std::string::npos;
}

std::string headerAddress(const MailAddress& a)
{
    if (a.name.empty()) return a.address;
    std::string name = Poco::Net::MailMessage::encodeWord(a.name, "UTF-8");
    if (name == a.name && needsQuotes(name)) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        name = quoted + "\"";
    }
    return name + " <" + a.address + ">";
}

// Mail lines end in CR LF; strict servers refuse a bare LF or CR.
std::string withCrlfLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void buildMessage(const MailMessageFields& fields, Poco::Net::MailMessage& message)
{
    message.setSender(headerAddress(parseMailAddress(stripLineBreaks(fields.from))));
    for (const MailAddress& a : parseMailAddressList(stripLineBreaks(fields.to))) {
        const std::string name = a.name.empty() ? std::string() : Poco::Net::MailMessage::encodeWord(a.name, "UTF-8");
        message.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, a.address, name));
    }
    message.setSubject(Poco::Net::MailMessage::encodeWord(stripLineBreaks(fields.subject), "UTF-8"));
    message.setContentType("text/plain; charset=UTF-8");
    message.setContent(withCrlfLineEnds(fields.body), Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
}

}  // namespace

bool PocoMailSender::send(const MailMessageFields& fields, const SmtpServer& server)
{
    if (server.host.empty() || server.port <= 0 || server.port > 65535) return false;
    const auto start = steady_clock::now();
    SigpipeBlock noSigpipe;
    try {
        Poco::Net::MailMessage message;
        buildMessage(fields, message);
        if (message.recipients().empty()) return false;

        const Poco::Net::SocketAddress address(server.host, static_cast<Poco::UInt16>(server.port));
        Poco::Net::StreamSocket socket;
        socket.connect(address, toTimespan(std::min(server.connectTimeout, server.overallTimeout)));

        const auto left = server.overallTimeout - duration_cast<milliseconds>(steady_clock::now() - start);
        if (left <= milliseconds::zero()) return false;
        ConnectionDeadline deadline(socket.impl()->sockfd(), left);
        socket.setSendTimeout(toTimespan(left));

        Poco::Net::SMTPClientSession session(socket);
        session.setTimeout(toTimespan(left));
        if (server.useAuthentication)
            session.login(chooseLoginMethod(session), server.user, server.password);
        else
            session.login();
        session.sendMessage(message);
        session.close();
        return !deadline.expired();
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

ServiceSlot<MailSender>& senderSlot()
{
    static ServiceSlot<MailSender> slot([] { return std::shared_ptr<MailSender>(std::make_shared<PocoMailSender>()); });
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
