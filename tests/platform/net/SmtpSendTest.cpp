// SendEmail's SMTP client against a real SMTP sink on 127.0.0.1.

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/PocoMailSender.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestEnvironment.h"

using namespace std::chrono_literals;
using platform::net::MailMessageFields;
using platform::net::PocoMailSender;
using platform::net::SmtpServer;
using fwtest::SmtpSink;

namespace {

// Settings for a server that is spoken to without a log-in. The overall limit bounds a hanging
// test, and tests override single fields of the copy.
SmtpServer serverAt(int port)
{
    SmtpServer s;
    s.host = "127.0.0.1";
    s.port = port;
    s.connectTimeout = 5s;
    s.overallTimeout = 20s;
    return s;
}

// The fields are filled by position: recipients, sender, subject, body. The first string holds two
// addresses, one with a display name and one bare, so sending it also exercises the splitting of
// the list.
MailMessageFields sampleMessage()
{
    return {"Ann Example <ann@example.org>, bob@example.org", "Vellumkeep <backup@example.org>",
            "Task \"Daily\" finished", "Line one\r\nLine two\r\n"};
}

}  // namespace

TEST(SmtpSend, DeliversToEveryRecipientWithoutAuthentication)
{
    SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    PocoMailSender sender;
    ASSERT_TRUE(sender.send(sampleMessage(), serverAt(sink.port())));

    const auto got = sink.next();
    ASSERT_TRUE(got);
    // The sender and recipients the sink reports are bare addresses, so the display names must
    // have been taken off and the one recipient string split in two.
    EXPECT_EQ(got->from, "backup@example.org");
    EXPECT_EQ(got->to, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_NE(got->data.find("Subject: Task \"Daily\" finished"), std::string::npos) << got->data;
    EXPECT_NE(got->data.find("Line one"), std::string::npos);
    EXPECT_NE(got->data.find("Line two"), std::string::npos);
}

TEST(SmtpSend, LogsInWhenAuthenticationIsAsked)
{
    SmtpSink sink({"--user", "alerts", "--password", "s3cret:pw"});
    ASSERT_GT(sink.port(), 0);
    PocoMailSender sender;

    SmtpServer server = serverAt(sink.port());
    server.useAuthentication = true;
    server.user = "alerts";
    // The password contains a colon, so it has to arrive whole and not be cut there as if at a
    // separator.
    server.password = "s3cret:pw";
    ASSERT_TRUE(sender.send(sampleMessage(), server));
    ASSERT_TRUE(sink.next());

    // The same sender is used again after a success, so an earlier log-in must not carry over to a
    // send with a wrong password.
    server.password = "wrong";
    EXPECT_FALSE(sender.send(sampleMessage(), server));

    // The server wants a log-in; a client that does not give one is refused.
    EXPECT_FALSE(sender.send(sampleMessage(), serverAt(sink.port())));
}

TEST(SmtpSend, BodyLinesEndInCrLfWhateverTheTextUsed)
{
    SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    PocoMailSender sender;
    MailMessageFields message = sampleMessage();
    // Mixes a lone LF, a lone CR and a CR LF pair. Each must become exactly one CR LF, so the pair
    // is neither doubled nor split.
    message.body = "unix\nmac\rwindows\r\nend";
    ASSERT_TRUE(sender.send(message, serverAt(sink.port())));
    const auto got = sink.next();
    ASSERT_TRUE(got);
    // The search starts with the empty line that ends the headers, which ties the match to the
    // very start of the body.
    EXPECT_NE(got->data.find("\r\n\r\nunix\r\nmac\r\nwindows\r\nend"), std::string::npos)
        << got->data;
}

TEST(SmtpSend, LineBreaksInHeaderFieldsCannotAddHeadersOrRecipients)
{
    SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    PocoMailSender sender;
    MailMessageFields message = sampleMessage();
    message.to = "ann@example.org\r\n";
    message.subject = "Report\r\nBcc: eve@example.org";
    message.from = "Backup\r\nX-Injected: yes <backup@example.org>";
    ASSERT_TRUE(sender.send(message, serverAt(sink.port())));

    const auto got = sink.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->to.size(), 1u);
    // Looks for the name at the start of a line only. The words may survive inside the subject,
    // where they are plain text, but not as a header of their own.
    EXPECT_EQ(got->data.find("\nBcc:"), std::string::npos) << got->data;
    EXPECT_EQ(got->data.find("\nX-Injected:"), std::string::npos) << got->data;
}

TEST(SmtpSend, ClosedPortFails)
{
    // A port that was free a moment ago: nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel to pick a free one at bind. getsockname then reads
    // back which port it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);

    PocoMailSender sender;
    // The address holds the port in network byte order, so it is turned back before use.
    EXPECT_FALSE(sender.send(sampleMessage(), serverAt(ntohs(addr.sin_port))));
}

TEST(SmtpSend, ServerThatNeverAnswersIsGivenUpAtTheTimeOut)
{
    // Listening, so the connection is made, but no greeting ever comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here calls accept. The kernel completes the handshake for waiting connections by
    // itself, so the client sees a connected server that stays silent.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    SmtpServer server = serverAt(ntohs(addr.sin_port));
    // The connection succeeds at once, so it is this overall limit, not the one for connecting,
    // that has to end the send.
    server.overallTimeout = 1s;
    PocoMailSender sender;
    EXPECT_FALSE(sender.send(sampleMessage(), server));
    ::close(fd);
}

// ---- TLS ----

namespace {

// A self-signed certificate for "localhost", made with openssl for the test.
struct Certificate {
    // Runs openssl while the object is being made. The member initialisers have run before this
    // body starts, so the folder and both paths are ready for the command.
    Certificate()
    {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                                    " -addext subjectAltName=DNS:localhost -keyout '"
                                    + key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
        // A status other than 0, as when openssl is not installed, leaves this false, and the test
        // asserts on it before using the files.
        made = std::system(command.c_str()) == 0;
    }
    // Must stay declared before the two paths: members are initialised in the order of
    // declaration, and both paths are built from this folder.
    fwtest::TempDir dir;
    std::filesystem::path cert = dir / "cert.pem";
    std::filesystem::path key = dir / "key.pem";
    bool made = false;
};

}  // namespace

// A server that offers STARTTLS is spoken to over TLS only: with a
// certificate the client cannot verify nothing is sent (the password least
// of all); with one it trusts the log-in and the message go through.
TEST(SmtpSend, StartTlsVerifiesTheServersCertificateBeforeAnyPassword)
{
    Certificate certificate;
    ASSERT_TRUE(certificate.made);
    SmtpSink sink({"--user", "alerts", "--password", "pw", "--tls-cert", QString::fromStdString(certificate.cert),
                   "--tls-key", QString::fromStdString(certificate.key)});
    ASSERT_GT(sink.port(), 0);
    PocoMailSender sender;
    SmtpServer server = serverAt(sink.port());
    // The certificate names localhost, so the numeric address that serverAt fills in would not
    // match it.
    server.host = "localhost";
    server.useAuthentication = true;
    server.user = "alerts";
    server.password = "pw";
    std::vector<std::string> warnings;
    server.warning = [&](const std::string& text) { warnings.push_back(text); };

    EXPECT_FALSE(sender.send(sampleMessage(), server)) << "not in the system's store: refused";

    // Names the self-signed certificate itself as trusted. Nothing else changes between the two
    // sends, so trust alone decides between refusal and delivery.
    server.trustedCertificates = certificate.cert;
    ASSERT_TRUE(sender.send(sampleMessage(), server));
    const auto got = sink.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, "backup@example.org");
    // Over TLS the password is not in the clear, so even a send with a log-in gives no warning.
    EXPECT_TRUE(warnings.empty());
}

// Without any TLS on offer the password still goes, with one warning; a
// server that offers no AUTH gets none.
TEST(SmtpSend, APasswordInTheClearOnlyWhereNoTlsIsOfferedAndOnlyWhenAuthIsOffered)
{
    SmtpSink withAuth({"--user", "alerts", "--password", "pw"});
    ASSERT_GT(withAuth.port(), 0);
    PocoMailSender sender;
    SmtpServer server = serverAt(withAuth.port());
    server.useAuthentication = true;
    server.user = "alerts";
    server.password = "pw";
    std::vector<std::string> warnings;
    server.warning = [&](const std::string& text) { warnings.push_back(text); };
    ASSERT_TRUE(sender.send(sampleMessage(), server));
    // Stops the test unless there is exactly one warning, which also makes the indexing below
    // valid.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("unencrypted"), std::string::npos) << warnings[0];
    ASSERT_TRUE(withAuth.next());

    SmtpSink withoutAuth;
    ASSERT_GT(withoutAuth.port(), 0);
    // Drops the warning from the first send, so the check at the end sees only what the second one
    // caused.
    warnings.clear();
    // Only the port changes, so a log-in is still asked for. The send must succeed without one,
    // because this server does not offer it.
    server.port = withoutAuth.port();
    EXPECT_TRUE(sender.send(sampleMessage(), server));
    EXPECT_TRUE(warnings.empty()) << "no AUTH offered, no password sent";
}
