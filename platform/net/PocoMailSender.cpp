/*
 * Sends one plain-text mail over SMTP and reports success as a bool. The message is built first,
 * then the host is looked up, the socket connected and a watchdog started on it. The server is
 * asked what it offers, and asked again after a switch to TLS, before the optional login and the
 * message itself. All phases are measured from one start time, so each gets only what the earlier
 * ones left. POCO and standard exceptions thrown on the way end as false.
 */
#include "platform/net/PocoMailSender.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stop_token>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/net/MailAddress.h"
#include "platform/net/PocoTimespan.h"

using namespace std::chrono;

namespace platform::net {
namespace {


// Writes to a socket the server (or our watchdog) has closed raise SIGPIPE,
// which would end the process; block it on this thread for the send and
// drop one that arrived meanwhile.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        // Remembers whether a SIGPIPE was already pending, so that the destructor does not swallow
        // one that this send did not cause.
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
            // A zero time-out makes sigtimedwait take the pending signal or return at once, never
            // wait.
            const timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        // Restored only after the pending signal is taken: unblocking first would deliver it, and
        // its default action ends the process.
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
    // Both descriptors refer to the same socket, so a shutdown through the duplicate also ends
    // reads and writes on the original.
    ConnectionDeadline(int socketFd, milliseconds limit) : fd_(::dup(socketFd))
    {
        // Started in the constructor body, when the mutex, the condition and the flag that the
        // thread uses already exist.
        thread_ = std::jthread([this, limit](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            // The predicate is always false, so a spurious wake-up goes back to waiting; only a
            // stop request or the limit ends the wait.
            wake_.wait_for(lock, stop, limit, [] { return false; });
            if (stop.stop_requested() || fd_ < 0) return;
            // Set before the shutdown, so that code woken by the broken connection already finds
            // the flag true.
            expired_ = true;
            ::shutdown(fd_, SHUT_RDWR);
        });
    }
    ~ConnectionDeadline()
    {
        // The thread must have ended before the descriptor is closed, or it could shut down a
        // reused number.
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

// The client session with the TLS switch done here, so the host name given
// is the one the certificate is verified for.
class Session : public Poco::Net::SMTPClientSession {
public:
    using SMTPClientSession::SMTPClientSession;

    // Makes the check of the base class usable by the free functions here: a 2xx reply such as 250
    // counts as positive, 354 does not.
    static bool positive(int status) { return isPositiveCompletion(status); }

    // False when the server refuses STARTTLS; throws when the handshake or
    // the certificate check fails.
    bool startTls(const std::string& host, Poco::Net::Context::Ptr context)
    {
        std::string response;
        if (!positive(sendCommand("STARTTLS", response))) return false;
        // TLS is laid over the connection already open, so the watchdog's duplicate descriptor
        // still reaches it.
        socket() = Poco::Net::SecureStreamSocket::attach(socket(), host, context);
        return true;
    }
};

// What the server's EHLO answer offers.
struct Capabilities {
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
    bool auth() const { return authPlain || authLogin; }
};

// Sends EHLO and reads the keywords from the reply, one per line and regardless of case. The
// answer holds only for the current state of the connection, so it has to be asked again after
// startTls().
Capabilities askCapabilities(Session& session)
{
    std::string response;
    if (!Session::positive(session.sendCommand("EHLO", Poco::Environment::nodeName(), response))) {
        // An old server without extensions: greet it the old way, offering nothing.
        session.sendCommand("HELO", Poco::Environment::nodeName(), response);
        return {};
    }
    Capabilities offered;
    std::istringstream lines(response);
    for (std::string line; std::getline(lines, line);) {
        std::string upper;
        for (char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The first four characters are the reply code and its separator; anything shorter than
        // five holds no keyword, and substr(4) would throw below four.
        if (upper.size() < 5) continue;
        // "250-AUTH LOGIN PLAIN" becomes "AUTH LOGIN PLAIN", which sets both login flags below.
        const std::string keyword = upper.substr(4);
        if (keyword.starts_with("STARTTLS")) offered.startTls = true;
        if (keyword.starts_with("AUTH")) {
            // Keeps a method found on an earlier line, as a server may send more than one AUTH
            // line.
            offered.authPlain = offered.authPlain || keyword.find(" PLAIN") != std::string::npos;
            offered.authLogin = offered.authLogin || keyword.find(" LOGIN") != std::string::npos;
        }
    }
    return offered;
}

// Rejects every certificate OpenSSL could not verify; never asks anyone.
void installCertificateRejection()
{
    // The SSL manager is shared by the whole process, so its client side is set up once, however
    // many threads send.
    static std::once_flag once;
    std::call_once(once, [] {
        Poco::Net::initializeSSL();
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject = new Poco::Net::RejectCertificateHandler(false);
        Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, nullptr);
    });
}

Poco::Net::Context::Ptr clientContext(const SmtpServer& server)
{
    // The rejecting handler has to be in place before a handshake with this context can fail.
    installCertificateRejection();
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    // Either the system's authorities or the configured location is used, not both.
    params.loadDefaultCAs = server.trustedCertificates.empty();
    params.caLocation = server.trustedCertificates;
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
}

// The server's addresses, looked up on a thread of its own so that a
// resolver that does not answer cannot hold the send past the time-out.
std::optional<Poco::Net::SocketAddress> lookUp(const std::string& host, int port, milliseconds limit)
{
    // Shared by the caller and the lookup thread. The caller may time out and leave first, so the
    // state is held by shared_ptr and lives until the last of them lets go.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Poco::Net::SocketAddress> address;
        bool finished = false;
    };
    auto lookup = std::make_shared<Lookup>();
    // Everything is captured by value, because the detached thread can outlive the caller's
    // arguments.
    std::thread([lookup, host, port] {
        std::optional<Poco::Net::SocketAddress> found;
        try {
            // Constructing the address does the name resolution. A failure is caught and leaves
            // the result empty; an exception leaving the thread would terminate the process.
            found.emplace(host, static_cast<Poco::UInt16>(port));
        } catch (...) {
        }
        std::lock_guard lock(lookup->mutex);
        lookup->address = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The flag covers a lookup that finished before the wait began. A time-out and a failed lookup
    // look the same to the caller.
    if (!lookup->done.wait_for(lock, limit, [&] { return lookup->finished; })) return std::nullopt;
    return lookup->address;
}

// These characters have a meaning of their own in an address header: an unquoted comma in a name
// would read as the end of one address.
bool needsQuotes(const std::string& name)
{
    return name.find_first_of("()<>@,;:\\\".[]") != std::string::npos;
}

std::string headerAddress(const MailAddress& a)
{
    if (a.name.empty()) return a.address;
    std::string name = Poco::Net::MailMessage::encodeWord(a.name, "UTF-8");
    // An unchanged name was not encoded and may need quotes; an encoded word must stay unquoted to
    // be decoded. The name Sales, North gets quotes around it, and a quote or backslash inside a
    // name gets a backslash before it.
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
            // Takes CR LF as one line end; without the skip, it would come out as two.
            // "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Line breaks are stripped from sender, recipients and subject before anything else, since a break
// inside a header value could start another header line.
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
    // Checked before lookUp() narrows the port to 16 bits, where 65536 would turn into 0.
    if (server.host.empty() || server.port <= 0 || server.port > 65535) return false;
    const auto start = steady_clock::now();
    // Declared outside the try block, so it outlasts the socket and session and covers what they
    // write while being destroyed.
    SigpipeBlock noSigpipe;
    try {
        Poco::Net::MailMessage message;
        buildMessage(fields, message);
        if (message.recipients().empty()) return false;

        const milliseconds connectLimit = std::min(server.connectTimeout, server.overallTimeout);
        const auto address = lookUp(server.host, server.port, connectLimit);
        if (!address) return false;
        const auto lookupTook = duration_cast<milliseconds>(steady_clock::now() - start);
        // Lookup and connection share one limit: with 10 s allowed and 3 s spent on the lookup, 7
        // s remain to connect. Nothing left must end here, as toTimespan() would turn zero into
        // one more millisecond.
        if (lookupTook >= connectLimit) return false;
        Poco::Net::StreamSocket socket;
        socket.connect(*address, toTimespan(connectLimit - lookupTook));

        const auto left = server.overallTimeout - duration_cast<milliseconds>(steady_clock::now() - start);
        if (left <= milliseconds::zero()) return false;
        // Declared before the session and so destroyed after it: closing the session is still
        // under the watchdog.
        ConnectionDeadline deadline(socket.impl()->sockfd(), left);
        // The socket time-outs bound single operations; only the watchdog bounds their sum.
        socket.setSendTimeout(toTimespan(left));

        Session session(socket);
        session.setTimeout(toTimespan(left));
        session.open();
        Capabilities offered = askCapabilities(session);
        // Kept apart from the offer, which is replaced after the handshake and need not list
        // STARTTLS again.
        const bool encrypted = offered.startTls;
        if (encrypted) {
            if (!session.startTls(server.host, clientContext(server))) return false;
            offered = askCapabilities(session);
        }
        // Without a login method in common, the mail is sent with no login.
        if (server.useAuthentication && offered.auth()) {
            if (!encrypted && server.warning)
                server.warning("The SMTP server " + server.host
                               + " offers no encryption: the password was sent unencrypted.");
            // PLAIN where offered (POCO's LOGIN only understands servers that
            // prompt with exactly "Username:").
            session.login(offered.authPlain ? Poco::Net::SMTPClientSession::AUTH_PLAIN
                                            : Poco::Net::SMTPClientSession::AUTH_LOGIN,
                          server.user, server.password);
        }
        session.sendMessage(message);
        session.close();
        // Once the watchdog has fired the result is false, even if no step threw.
        return !deadline.expired();
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace platform::net
