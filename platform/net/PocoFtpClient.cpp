/*
 * Runs an FTP session over POCO sockets: log-in, simple commands, listings and file transfers.
 * connect() opens the control connection and sets session_, which is non-null as long as the
 * client counts as connected. command() and transfer() run inside guarded(), which turns
 * exceptions into a Lost result and closes the session. upload(), download() and list() supply a
 * Transfer whose run() moves the data, while transfer() opens the data connection, sends the verb
 * and reads the final reply. What a server refused is remembered until the next connect().
 */
#include "platform/net/PocoFtpClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/UniqueFd.h"
#include "platform/net/PocoTimespan.h"

namespace platform::net {
namespace {

using Poco::Net::SocketAddress;
using Poco::Net::StreamSocket;

// Transfers move data in blocks of this size, which also keeps the casts of block lengths to int
// within range.
constexpr std::size_t kBlockSize = 64 * 1024;
// A control reply is a few lines; a server that keeps talking is cut off.
constexpr int kMaxReplyBytes = 1 << 20;
// A listing beyond this is not believed.
constexpr std::size_t kMaxListingBytes = 64u << 20;

// The first digit of a reply code: 1 means a transfer is starting, 2 done, 3 more input wanted, 4
// a passing and 5 a lasting refusal. 226 / 100 gives 2.
int replyClass(int code)
{
    return code / 100;
}

// The lines of a reply without their "230-" or "230 " codes.
std::vector<std::string> replyLines(const std::string& reply)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With `<=`, an empty reply gives one empty line, and a reply that ends in LF gives an empty
    // last line.
    while (start <= reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        std::string line = reply.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "230-Welcome" becomes "Welcome". A line with no code in front, such as " UTF8" inside a
        // FEAT reply, stays as it is.
        if (line.size() >= 4 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })
            && (line[3] == '-' || line[3] == ' '))
            line.erase(0, 4);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Raised inside the client for a connection that cannot go on.
struct ConnectionLost {
    std::string what;
};

// The control connection's socket: every block goes to the traffic hook, a
// closed connection is an error rather than an endless wait for more, and a
// reply may not grow without end.
class TrafficSocketImpl final : public Poco::Net::StreamSocketImpl {
public:
    explicit TrafficSocketImpl(const FtpClient::TrafficHook& hook) : hook_(hook) {}

    using Poco::Net::StreamSocketImpl::receiveBytes;
    using Poco::Net::StreamSocketImpl::sendBytes;

    int sendBytes(const void* buffer, int length, int flags) override
    {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which would end the process by default.
        const int sent = Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags | MSG_NOSIGNAL);
        if (sent > 0 && hook_)
            hook_(FtpDirection::Sent, std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(sent)));
        // The budget covers what arrives between two sends, so a new command starts again at the
        // full amount.
        replyBudget_ = kMaxReplyBytes;
        return sent;
    }

    int receiveBytes(void* buffer, int length, int flags) override
    {
        const int received = Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
        if (received <= 0) throw Poco::Net::ConnectionResetException("connection closed by the server");
        replyBudget_ -= received;
        // Inside guarded() this exception, like the one above, becomes a Lost result. The block
        // that breaks the limit does not reach the hook.
        if (replyBudget_ < 0) throw Poco::Net::NetException("reply too long");
        if (hook_)
            hook_(FtpDirection::Received,
                  std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(received)));
        return received;
    }

private:
    // POCO counts the references to a socket implementation and deletes it with the last one, so
    // it must be made with new and never deleted by hand.
    ~TrafficSocketImpl() override = default;

    // A reference to the client's own hook_, so a hook set after connect() takes effect at once.
    // The client has to outlive the socket.
    const FtpClient::TrafficHook& hook_;
    int replyBudget_ = kMaxReplyBytes;
};

// "(|||port|)" of an EPSV reply; 0 when there is none.
int extendedPassivePort(const std::string& reply)
{
    const std::size_t open = reply.find('(');
    // This test covers the three delimiters read below as well as the first digit at open + 4.
    if (open == std::string::npos || open + 4 >= reply.size()) return 0;
    // The delimiter is whatever follows the bracket, so "(!!!6446!)" gives 6446 just as
    // "(|||6446|)" does.
    const char delimiter = reply[open + 1];
    if (reply[open + 2] != delimiter || reply[open + 3] != delimiter) return 0;
    long port = 0;
    std::size_t at = open + 4;
    // Reading stops once the value passes 65535, so a long run of digits cannot overflow; the
    // range test below then gives 0.
    for (; at < reply.size() && std::isdigit(static_cast<unsigned char>(reply[at])) && port <= 65535; ++at)
        port = port * 10 + (reply[at] - '0');
    if (at >= reply.size() || reply[at] != delimiter || port < 1 || port > 65535) return 0;
    return static_cast<int>(port);
}

// The port of a PASV reply "227 ... (h1,h2,h3,h4,p1,p2)"; 0 when there is none.
int passivePort(const std::string& reply)
{
    // Starts behind the three-digit code, which would otherwise be read as h1.
    std::size_t at = 3;
    while (at < reply.size() && !std::isdigit(static_cast<unsigned char>(reply[at]))) ++at;
    std::array<long, 6> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (at >= reply.size() || !std::isdigit(static_cast<unsigned char>(reply[at]))) return 0;
        long value = 0;
        // Stops as soon as a number passes 255: "2561" is left at 256 and the reply is rejected.
        while (at < reply.size() && std::isdigit(static_cast<unsigned char>(reply[at])) && value <= 255)
            value = value * 10 + (reply[at++] - '0');
        if (value > 255) return 0;
        numbers[i] = value;
        if (i + 1 < numbers.size()) {
            if (at >= reply.size() || reply[at] != ',') return 0;
            ++at;
        }
    }
    // The first number is the high byte: 195,149 gives 195 * 256 + 149 = 50069.
    const long port = numbers[4] * 256 + numbers[5];
    return port >= 1 ? static_cast<int>(port) : 0;
}

}  // namespace

// The POCO session over our own control socket, with the reply reader and
// the addresses that the data connections need.
class PocoFtpClient::Session final : public Poco::Net::FTPClientSession {
public:
    // `false` tells POCO not to read the greeting. connect() reads it through readReply() and
    // judges its code.
    Session(const StreamSocket& socket, std::chrono::milliseconds timeout)
        : Poco::Net::FTPClientSession(socket, false), socket_(socket)
    {
        setTimeout(toTimespan(timeout));
        socket_.setSendTimeout(toTimespan(timeout));
    }

    int readReply(std::string& reply) { return _pControlSocket->receiveStatusMessage(reply); }
    SocketAddress peer() const { return _pControlSocket->peerAddress(); }
    SocketAddress local() const { return _pControlSocket->address(); }
    void setReplyWait(std::chrono::milliseconds wait) { socket_.setReceiveTimeout(toTimespan(wait)); }

private:
    // A second handle to the control connection. POCO sockets share their implementation when
    // copied, so time-outs set here apply to the base class's socket too.
    StreamSocket socket_;
};

// What one data transfer does with its connection.
struct PocoFtpClient::Transfer {
    virtual ~Transfer() = default;
    // Moves the data; false when the caller stopped (the transfer is then aborted).
    virtual bool run(StreamSocket& data) = 0;
    // Set by run() for a local failure that ends the transfer early.
    std::string localError;
    // The errno value behind localError, passed on in the FtpResult; it stays 0 when the reason is
    // no system error, as with a listing that is too long.
    int localSystemError = 0;
};

PocoFtpClient::PocoFtpClient() = default;

PocoFtpClient::~PocoFtpClient()
{
    close();
}

void PocoFtpClient::setTrafficHook(TrafficHook hook)
{
    hook_ = std::move(hook);
}

bool PocoFtpClient::connected() const
{
    return session_ != nullptr;
}

void PocoFtpClient::close()
{
    try {
        // The destructor and lose() count on close() letting no exception out. session_ is null
        // afterwards on both paths.
        session_.reset();
    } catch (...) {
        session_.release();
    }
}

FtpResult PocoFtpClient::lose(std::string what, int systemError)
{
    // Closing first makes connected() false by the time the caller sees the Lost result.
    close();
    return {FtpOutcome::Lost, 0, std::move(what), systemError};
}

namespace {

// POCO's socket errors carry the system's error number as their code; the
// texts of other errors do not come from the system.
int systemErrorOf(const Poco::Exception& e)
{
    // FTPException derives from IOException as well, but its code is not a system error number, so
    // it has to be excluded by name.
    const bool fromSystem =
        dynamic_cast<const Poco::IOException*>(&e) && !dynamic_cast<const Poco::Net::FTPException*>(&e);
    return fromSystem ? std::max(e.code(), 0) : 0;
}

// What went wrong with the error number: the system's own text for it.
std::string describe(const Poco::Exception& e)
{
    const int error = systemErrorOf(e);
    return error > 0 ? std::generic_category().message(error) : e.displayText();
}

}  // namespace

// Runs `body` if there is a session and maps what it throws to Lost. The handlers go from narrow
// to wide: TimeoutException is a Poco::Exception, which is a std::exception, so another order
// would hide the special texts. Calls nest, since transfer() runs command() inside its own body.
template <class Body>
FtpResult PocoFtpClient::guarded(Body&& body)
{
    if (!session_) return {FtpOutcome::NotConnected, 0, "not connected"};
    try {
        return body();
    } catch (const ConnectionLost& e) {
        return lose(e.what);
    } catch (const Poco::TimeoutException&) {
        return lose("time-out");
    } catch (const Poco::Exception& e) {
        return lose(describe(e), systemErrorOf(e));
    } catch (const std::exception& e) {
        return lose(e.what());
    }
}

FtpResult PocoFtpClient::command(const std::string& verb, const std::string& argument)
{
    // A line break would end the command early, and the server would read the rest as another
    // command.
    if (!isSafeFtpArgument(argument)) return {FtpOutcome::Refused, 0, "the name holds a line break"};
    return guarded([&]() -> FtpResult {
        std::string reply;
        const int code =
            argument.empty() ? session_->sendCommand(verb, reply) : session_->sendCommand(verb, argument, reply);
        // 421 announces that the server is closing the control connection, and a code of 0 or
        // below means no usable reply came.
        if (code == 421 || code <= 0) throw ConnectionLost{reply.empty() ? "no reply" : reply};
        const int kind = replyClass(code);
        // 3xx counts as Done because USER answers 331 and RNFR 350; callers that need one exact
        // code test it themselves. A 1xx reply, such as 150 to STOR, comes back as Refused, and
        // transfer() therefore looks at the code rather than the outcome.
        return {kind == 2 || kind == 3 ? FtpOutcome::Done : FtpOutcome::Refused, code, reply};
    });
}

FtpResult PocoFtpClient::connect(const FtpConnectSettings& settings)
{
    close();
    loginMessage_.clear();
    timeout_ = settings.timeout.count() > 0 ? settings.timeout : std::chrono::milliseconds(60000);
    passive_ = settings.passive;
    // These answers belong to one server, so a new connection tries EPSV and EPRT afresh.
    epsvRefused_ = false;
    eprtRefused_ = false;
    utf8Names_ = false;

    const std::string& host = settings.proxyUse ? settings.proxyHost : settings.host;
    const int port = settings.proxyUse ? settings.proxyPort : settings.port;
    // Tested before the cast to 16 bits below, which would turn 65537 into 1.
    if (port < 1 || port > 65535) return {FtpOutcome::Lost, 0, "invalid port"};
    for (const std::string* text : {&settings.user, &settings.password, &settings.proxyUser, &settings.proxyPassword})
        if (!isSafeFtpArgument(*text)) return {FtpOutcome::Refused, 0, "the log-in holds a line break"};

    try {
        // The StreamSocket takes ownership of the new implementation.
        StreamSocket socket(new TrafficSocketImpl(hook_));
        socket.connect(SocketAddress(host, static_cast<Poco::UInt16>(port)), toTimespan(timeout_));
        // guarded() needs a session, so errors up to this point have handlers of their own.
        session_ = std::make_unique<Session>(socket, timeout_);
    } catch (const Poco::Exception& e) {
        return lose(describe(e), systemErrorOf(e));
    } catch (const std::exception& e) {
        return lose(e.what());
    }

    FtpResult result = guarded([&]() -> FtpResult {
        std::string reply;
        const int code = session_->readReply(reply);
        // Any greeting outside 2xx ends the attempt, including 120, by which a server says it will
        // be ready later.
        if (replyClass(code) != 2) throw ConnectionLost{reply};
        return {FtpOutcome::Done, code, reply};
    });
    if (!result) return result;

    const auto logIn = [&](const std::string& user, const std::string& password) {
        FtpResult step = command("USER", user);
        // USER may be answered with 230 at once, and then no password is sent. After 331 and PASS,
        // a positive reply other than 230, such as 332 asking for an account, is turned into
        // Refused.
        if (step && step.code == 331) step = command("PASS", password);
        if (step && step.code != 230) step.outcome = FtpOutcome::Refused;
        return step;
    };
    // The proxy's log-in has to come first, because both go over the same control connection.
    if (settings.proxyUse && !settings.proxyUser.empty()) {
        result = logIn(settings.proxyUser, settings.proxyPassword);
        if (!result) {
            close();
            return result;
        }
    }
    result = logIn(settings.user, settings.password);
    if (!result) {
        // A failed log-in closes the connection, so connected() never stays true for a session
        // that is not logged in.
        close();
        return result;
    }
    loginMessage_ = replyLines(result.reply);

    // Binary type: in text mode the line ends could be converted, and file bytes and counts would
    // no longer agree.
    FtpResult type = command("TYPE", "I");
    if (!type) {
        close();
        return type;
    }
    // Names travel as UTF-8; servers that know the option are told so.
    const FtpResult features = command("FEAT");
    // A server without FEAT refuses it and the log-in still stands; only a lost connection ends
    // connect() here.
    if (features.lost()) return features;
    if (features) {
        for (std::string line : replyLines(features.reply)) {
            // Feature lines are indented. For an empty or blank line the position is npos, and
            // erase then leaves an empty string.
            line.erase(0, line.find_first_not_of(' '));
            for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (line.rfind("UTF8", 0) == 0) {
                // Set before OPTS is sent and kept if the server refuses that command, since the
                // feature list alone decides.
                utf8Names_ = true;
                const FtpResult utf8 = command("OPTS", "UTF8 ON");
                if (utf8.lost()) return utf8;
                break;
            }
        }
    }
    return result;
}

void PocoFtpClient::quit(std::chrono::milliseconds wait)
{
    if (!session_) return;
    try {
        // Shortens the wait for the reply to QUIT, so a silent server holds the caller for `wait`
        // rather than the usual time-out. Errors are ignored because the connection is closed in
        // any case.
        session_->setReplyWait(wait);
        std::string reply;
        session_->sendCommand("QUIT", reply);
    } catch (...) {
    }
    close();
}

FtpResult PocoFtpClient::changeDir(const std::string& folder)
{
    return command("CWD", folder);
}

FtpResult PocoFtpClient::currentDir(std::string& folder)
{
    FtpResult result = command("PWD");
    if (!result) return result;
    // "257 "/a ""b"" folder" is created": the path between the first quote and
    // its partner, doubled quotes standing for one.
    folder.clear();
    const std::size_t open = result.reply.find('"');
    if (open == std::string::npos) {
        result.outcome = FtpOutcome::Refused;
        return result;
    }
    for (std::size_t at = open + 1; at < result.reply.size(); ++at) {
        if (result.reply[at] == '"') {
            // In "/a ""b""" the pairs around b each give one quote, and the single quote at the
            // end closes the path: /a "b".
            if (at + 1 < result.reply.size() && result.reply[at + 1] == '"') {
                folder += '"';
                ++at;
                continue;
            }
            return result;
        }
        folder += result.reply[at];
    }
    // No closing quote was found. `folder` holds the part read so far, so callers must go by the
    // result.
    result.outcome = FtpOutcome::Refused;
    return result;
}

FtpResult PocoFtpClient::makeDir(const std::string& folder)
{
    return command("MKD", folder);
}

FtpResult PocoFtpClient::removeDir(const std::string& folder)
{
    return command("RMD", folder);
}

FtpResult PocoFtpClient::deleteFile(const std::string& path)
{
    return command("DELE", path);
}

FtpResult PocoFtpClient::rename(const std::string& from, const std::string& to)
{
    // Checked before RNFR goes out; otherwise a bad new name would leave the server waiting for
    // RNTO.
    if (!isSafeFtpArgument(to)) return {FtpOutcome::Refused, 0, "the name holds a line break"};
    FtpResult result = command("RNFR", from);
    if (!result) return result;
    if (result.code != 350) return {FtpOutcome::Refused, result.code, result.reply};
    return command("RNTO", to);
}

// ---- Transfers ----

FtpResult PocoFtpClient::transfer(const std::string& verb, const std::string& argument, Transfer& body)
{
    if (!isSafeFtpArgument(argument)) return {FtpOutcome::Refused, 0, "the name holds a line break"};
    return guarded([&]() -> FtpResult {
        // Read while the session is surely open. It is the target in passive mode and the address
        // an incoming connection is compared with in active mode.
        const SocketAddress peer = session_->peer();
        StreamSocket data;
        std::unique_ptr<Poco::Net::ServerSocket> listener;

        const auto expect = [&](const FtpResult& step) {
            // command() has its own guarded(), so after a loss session_ is already null. Throwing
            // leaves this body before it uses session_ again.
            if (step.lost()) throw ConnectionLost{step.reply};
        };

        if (passive_) {
            // The data connection goes to the server we talk to, whatever
            // address a PASV reply names.
            int port = 0;
            if (!epsvRefused_) {
                const FtpResult epsv = command("EPSV");
                expect(epsv);
                // A 5xx reply sets epsvRefused_, so later transfers go straight to PASV, while a
                // passing refusal such as 425 ends this transfer. An accepted reply without a
                // readable port also goes on to PASV.
                if (epsv) port = extendedPassivePort(epsv.reply);
                else if (replyClass(epsv.code) == 5) epsvRefused_ = true;
                else return epsv;
            }
            if (port == 0) {
                const FtpResult pasv = command("PASV");
                expect(pasv);
                if (!pasv) return pasv;
                port = passivePort(pasv.reply);
                if (port == 0) return {FtpOutcome::Refused, pasv.code, pasv.reply};
            }
            data.connect(SocketAddress(peer.host(), static_cast<Poco::UInt16>(port)), toTimespan(timeout_));
        } else {
            // Listens on the address the control connection uses, with port 0 letting the system
            // pick a free one. It must be listening before EPRT or PORT tells the server where to
            // connect.
            listener = std::make_unique<Poco::Net::ServerSocket>(SocketAddress(session_->local().host(), 0));
            const SocketAddress local = listener->address();
            bool announced = false;
            if (!eprtRefused_) {
                // 1 stands for IPv4 and 2 for IPv6. This `argument` hides the parameter within the
                // block only; the verb below is sent with the caller's.
                const std::string argument = std::string("|") + (local.af() == AF_INET ? "1" : "2") + "|"
                                             + local.host().toString() + "|" + std::to_string(local.port()) + "|";
                const FtpResult eprt = command("EPRT", argument);
                expect(eprt);
                if (eprt) announced = true;
                else if (replyClass(eprt.code) == 5) eprtRefused_ = true;
                else return eprt;
            }
            if (!announced) {
                std::string argument = local.host().toString();
                std::replace(argument.begin(), argument.end(), '.', ',');
                // The reverse of passivePort: port 50069 is sent as 195,149.
                argument += "," + std::to_string(local.port() / 256) + "," + std::to_string(local.port() % 256);
                const FtpResult port = command("PORT", argument);
                expect(port);
                if (!port) return port;
            }
        }

        const FtpResult start = command(verb, argument);
        expect(start);
        // Data may flow only after a 1xx reply. A 2xx reply would count as Done in command(),
        // although nothing was transferred, so it becomes Refused here.
        if (replyClass(start.code) != 1) {
            return {start.code == 0 || replyClass(start.code) == 2 ? FtpOutcome::Refused : start.outcome, start.code,
                    start.reply};
        }

        if (listener) {
            // Accepting would block without a limit, so the wait for the server's connection is
            // bounded by poll.
            if (!listener->poll(toTimespan(timeout_), Poco::Net::Socket::SELECT_READ))
                throw ConnectionLost{"the server opened no data connection"};
            SocketAddress from;
            data = listener->acceptConnection(from);
            // Only the server may hand us data.
            if (from.host() != peer.host()) throw ConnectionLost{"data connection from another host"};
        }
        // Set here for both modes, because in active mode `data` has just been replaced by the
        // accepted socket.
        data.setSendTimeout(toTimespan(timeout_));
        data.setReceiveTimeout(toTimespan(timeout_));

        const bool finished = body.run(data);
        if (!finished || !body.localError.empty()) {
            // ABOR while the data connection is still open, then close it.
            // The server answers 426 and 226, or 226 alone when the
            // transfer had ended.
            std::string reply;
            int code = session_->sendCommand("ABOR", reply);
            data.close();
            // Reads the outstanding replies so that the next command does not take one of them for
            // its own. After 426 one more read brings 226 and ends the loop; after 226 alone
            // nothing more is read.
            for (int more = 0; replyClass(code) != 2 && more < 2; ++more) {
                if (code == 421 || code <= 0) throw ConnectionLost{reply};
                code = session_->readReply(reply);
            }
            // A local failure takes precedence over Stopped, so the caller learns the reason.
            if (!body.localError.empty()) return {FtpOutcome::Refused, 0, body.localError, body.localSystemError};
            return {FtpOutcome::Stopped, 0, "stopped"};
        }
        // Ending the sending side tells the server that an upload is complete, as it has no other
        // mark for the end of the file. The final reply is awaited only after that.
        data.shutdownSend();
        data.close();
        std::string reply;
        const int code = session_->readReply(reply);
        if (code == 421 || code <= 0) throw ConnectionLost{reply};
        // The final reply decides: a 4xx or 5xx here gives Refused even though the data was moved.
        return {replyClass(code) == 2 ? FtpOutcome::Done : FtpOutcome::Refused, code, reply};
    });
}

FtpResult PocoFtpClient::upload(const std::string& localFile, const std::string& remoteName, const Progress& progress,
                                const files::SourceSeen* seen, FtpClient::Sent* sent)
{
    struct Upload final : Transfer {
        int fd;
        const Progress& progress;
        files::SourceReadTally tally;
        Upload(int fd, const Progress& progress, const files::SourceSeen* seen)
            : fd(fd), progress(progress), tally(fd, seen)
        {
        }
        bool run(StreamSocket& data) override
        {
            std::vector<char> buffer(kBlockSize);
            for (;;) {
                const std::size_t wanted = tally.wanted(buffer.size());
                // When the tally wants no more bytes, the upload ends as complete, without reading
                // to the end of the file.
                if (wanted == 0) return true;
                const ssize_t got = ::read(fd, buffer.data(), wanted);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    localSystemError = errno;
                    localError = "read error: " + std::generic_category().message(errno);
                    return false;
                }
                if (got == 0) return true;
                data.sendBytes(buffer.data(), static_cast<int>(got), MSG_NOSIGNAL);
                // Counted after sendBytes(), so a block whose sending throws is not in the tally.
                tally.took(buffer.data(), static_cast<std::size_t>(got));
                // An empty callback means no reports. One that returns false stops the upload, and
                // transfer() then sends ABOR.
                if (progress && !progress(tally.bytes())) return false;
            }
        }
    };

    if (!session_) return {FtpOutcome::NotConnected, 0, "not connected"};
    const UniqueFd file(::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        // Saved at once, since building the message could change errno.
        const int error = errno;
        return {FtpOutcome::Refused, 0, "cannot open " + localFile + ": " + std::generic_category().message(error), error};
    }
    Upload body(file.get(), progress, seen);
    FtpResult result = transfer("STOR", remoteName, body);
    // Filled whatever the result, so after a stop or failure it tells how far the upload came.
    if (sent) *sent = {body.tally.bytes(), body.tally.crc()};
    return result;
}

FtpResult PocoFtpClient::download(const std::string& remoteName, const std::string& localFile, const Progress& progress)
{
    struct Download final : Transfer {
        int fd;
        const Progress& progress;
        Download(int fd, const Progress& progress) : fd(fd), progress(progress) {}
        bool run(StreamSocket& data) override
        {
            std::vector<char> buffer(kBlockSize);
            std::uint64_t done = 0;
            for (;;) {
                const int got = data.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                // The server closes the data connection at the end of the file. Whether the file
                // is complete is told by the final reply, which transfer() checks.
                if (got <= 0) return true;
                for (int written = 0; written < got;) {
                    // write may take less than asked: of 65536 bytes it may store 40000, and the
                    // next round offers the other 25536.
                    const ssize_t n = ::write(fd, buffer.data() + written, static_cast<std::size_t>(got - written));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        // A write that returns 0 sets no errno, so a full disk is reported.
                        localSystemError = n < 0 ? errno : ENOSPC;
                        localError = "write error: " + std::generic_category().message(localSystemError);
                        return false;
                    }
                    written += static_cast<int>(n);
                }
                done += static_cast<std::uint64_t>(got);
                if (progress && !progress(done)) return false;
            }
        }
    };

    // Tested before the open below, which empties an existing file; without a connection the local
    // file stays untouched.
    if (!session_) return {FtpOutcome::NotConnected, 0, "not connected"};
    UniqueFd file(::open(localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return {FtpOutcome::Refused, 0, "cannot write " + localFile};
    Download body(file.get(), progress);
    FtpResult result = transfer("RETR", remoteName, body);
    // Closing can report a write error that was delayed until then. It replaces only a good
    // result, so an earlier failure keeps its own reason.
    if (file.close() != 0 && result) result = {FtpOutcome::Refused, 0, "write error"};
    // No partial file is left behind: whatever outcome is not a success removes it.
    if (!result) ::unlink(localFile.c_str());
    return result;
}

FtpResult PocoFtpClient::list(std::vector<FtpListItem>& items)
{
    struct Listing final : Transfer {
        std::string text;
        bool run(StreamSocket& data) override
        {
            std::vector<char> buffer(kBlockSize);
            for (;;) {
                const int got = data.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                if (got <= 0) return true;
                // Tested before appending, so the text never grows past the limit. The local error
                // makes transfer() abort and return Refused.
                if (text.size() + static_cast<std::size_t>(got) > kMaxListingBytes) {
                    localError = "listing too long";
                    return false;
                }
                text.append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    };

    // Cleared first, so a failed listing leaves no items from an earlier call.
    items.clear();
    Listing body;
    // Without an argument LIST describes the current folder, which changeDir() selects.
    FtpResult result = transfer("LIST", {}, body);
    if (result) items = parseFtpListing(body.text);
    return result;
}

}  // namespace platform::net
