/*
 * Exercises the handover from a second program start to the running instance: command line parts
 * become one text, the text becomes a framed message, and the frame crosses a local socket to a
 * handler whose return value travels back as the reply. The tests that listen do so in a temporary
 * folder, which is the only thing server and sender must agree on. There the server needs this
 * thread's event loop, so a test starts the sender and then pumps events until the other side has
 * finished. The folder rules that keep other users out are checked as well, once with a real
 * process of another user.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "backup/model/UtilsCommandLine.h"
#include "backup/ui/main/SingleInstance.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

// The sender blocks, so it runs on a thread of its own while the main
// thread serves the running instance's side.
std::future<single_instance::SendResult> sendLater(const std::filesystem::path& folder, std::uint32_t message,
                                      const std::string& text, std::uint32_t* reply)
{
    // The launch policy matters: a deferred task would run only on get(), so ready() would never
    // turn true. The lambda copies its arguments, but what reply points to must outlive the task.
    return std::async(std::launch::async,
                      [=] { return single_instance::SendToRunningInstance(folder, message, text, reply); });
}

template <class T>
bool ready(std::future<T>& f)
{
    // A wait of zero seconds only polls, so the event loop goes on serving the server between two
    // checks.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

TEST(SingleInstance, HandOverTextsComeBackWhole)
{
    struct Case {
        std::vector<std::string> parts;
        std::string text;
    };
    // The text starts with a blank, and a part is quoted only if it holds a blank or a tab.
    const std::vector<Case> cases = {
        {{"/opt/vk/Vellumkeep"}, " /opt/vk/Vellumkeep"},
        {{"/opt/vk/Vellumkeep", "/RUNTASK=Daily"}, " /opt/vk/Vellumkeep /RUNTASK=Daily"},
        {{"/opt/my apps/Vellumkeep", "/RUNTASK=Daily backup", "/SILENT=ON"},
         " \"/opt/my apps/Vellumkeep\" \"/RUNTASK=Daily backup\" /SILENT=ON"},
        {{"/opt/vk/Vellumkeep", "tab\there"}, " /opt/vk/Vellumkeep \"tab\there\""},
    };
    for (const Case& c : cases) {
        const std::string text = single_instance::HandOverText(c.parts);
        EXPECT_EQ(text, c.text);
        // Index 0, the program path, is checked only through the whole text. In the third case
        // index 1 must give /RUNTASK=Daily backup, with its blank kept and its quotes gone.
        for (std::size_t i = 1; i < c.parts.size(); ++i)
            EXPECT_EQ(CmdLineParamStr(text, static_cast<int>(i)), c.parts[i]) << text;
        // One index past the last part gives an empty string, not a failure.
        EXPECT_EQ(CmdLineParamStr(text, static_cast<int>(c.parts.size())), "");
    }
}

TEST(SingleInstance, FramesArriveInPiecesAndLengthsAreBounded)
{
    const QByteArray one = single_instance::EncodeFrame(single_instance::kMsgCommandLine, "abc");
    // A frame is four bytes of message number, four bytes of payload length and the payload, with
    // both numbers in little-endian order. For "abc" the length is 03000000 and the payload
    // 616263.
    EXPECT_EQ(one.toHex().toStdString(), "678000000300000061626" "3");
    const QByteArray two = single_instance::EncodeReply(single_instance::kMsgPresenceQuery, 0x01020304);
    EXPECT_EQ(two.toHex().toStdString(), "65800000" "04000000" "04030201");

    single_instance::FrameReader reader;
    const QByteArray both = one + two;
    // The first frame is 4 + 4 + 3 = 11 bytes, so after each of the first 10 bytes next() must
    // give nothing. From the 11th byte on it is not called, so both frames pile up and the calls
    // after the loop must take them out in order.
    for (qsizetype i = 0; i < both.size(); ++i) {
        reader.feed(both.mid(i, 1));
        if (i < one.size() - 1) {
            EXPECT_FALSE(reader.next());
        }
    }
    const auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, single_instance::kMsgCommandLine);
    EXPECT_EQ(first->payload, "abc");
    const auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message, single_instance::kMsgPresenceQuery);
    EXPECT_FALSE(reader.next());

    single_instance::FrameReader bounded;
    QByteArray huge = single_instance::EncodeFrame(single_instance::kMsgCommandLine, QByteArray(16, 'x'));
    // Bytes 4 to 7 hold the length, 10 00 00 00 for 16 bytes. Setting bytes 4 and 6 makes it 01 00
    // 01 00, which is 1 + 65536. Only 16 bytes follow, so failed() is what tells a refused length
    // from a frame still on its way.
    huge[4] = 0x01;
    huge[6] = 0x01;  // 65537 bytes announced
    bounded.feed(huge);
    EXPECT_FALSE(bounded.next());
    EXPECT_TRUE(bounded.failed());
    bounded.feed(one);
    EXPECT_FALSE(bounded.next());  // failed for good
}

TEST(SingleInstance, TheLockIsHeldOnceAndTheFolderMustBeOurs)
{
    fwtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    std::string error;
    single_instance::InstanceLock first;
    single_instance::InstanceLock second;
    ASSERT_TRUE(first.Acquire(dir.path(), error)) << error;
    // A lock already held gives false with an empty error, which sets it apart from a real
    // failure. Both objects live in one process, so the lock must exclude a second holder there
    // too.
    EXPECT_FALSE(second.Acquire(dir.path(), error));
    EXPECT_TRUE(error.empty());
    first.Release();
    EXPECT_TRUE(second.Acquire(dir.path(), error));

    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(single_instance::RuntimeFolder(error), dir.path());
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(single_instance::RuntimeFolder(error).empty());
    EXPECT_NE(error.find("open to other users"), std::string::npos);
    const auto link = dir / "link";
    std::filesystem::create_directory_symlink(dir.path(), link);
    ::setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
    EXPECT_TRUE(single_instance::RuntimeFolder(error).empty());
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    if (previous.empty()) ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, TheReplyComesOnlyAfterTheHandlerReturned)
{
    fwtest::TempDir dir;
    std::atomic<bool> handlerDone{false};
    std::vector<std::string> received;
    single_instance::InstanceServer server([&](std::uint32_t message, const std::string& text) -> std::uint32_t {
        received.push_back(std::to_string(message) + text);
        // A modal window would run a nested loop like this one.
        QEventLoop nested;
        QTimer::singleShot(200, &nested, &QEventLoop::quit);
        nested.exec();
        handlerDone = true;
        return message == single_instance::kMsgPresenceQuery ? 0xC0FFEEu : 0u;
    });
    ASSERT_TRUE(server.Listen(dir.path()));

    // Neither handler result is 99, so a 0 afterwards proves that the reply was written.
    std::uint32_t reply = 99;
    auto sent = sendLater(dir.path(), single_instance::kMsgCommandLine, " /p /RUNTASK=Daily", &reply);
    ASSERT_TRUE(fwtest::waitFor([&] { return ready(sent); }));
    EXPECT_TRUE(handlerDone);
    EXPECT_EQ(sent.get(), single_instance::SendResult::Replied);
    EXPECT_EQ(reply, 0u);
    EXPECT_EQ(received, std::vector<std::string>{std::to_string(single_instance::kMsgCommandLine) + " /p /RUNTASK=Daily"});

    handlerDone = false;
    auto query = sendLater(dir.path(), single_instance::kMsgPresenceQuery, "", &reply);
    ASSERT_TRUE(fwtest::waitFor([&] { return ready(query); }));
    EXPECT_EQ(query.get(), single_instance::SendResult::Replied);
    EXPECT_EQ(reply, 0xC0FFEEu);

    // A stale socket of an ended instance is replaced.
    single_instance::InstanceServer again([](std::uint32_t, const std::string&) -> std::uint32_t { return 7; });
    EXPECT_TRUE(again.Listen(dir.path()));
}

TEST(SingleInstance, ADroppedConnectionEndsTheSenderAndNoServerMeansNothingHandedOver)
{
    fwtest::TempDir dir;
    EXPECT_EQ(single_instance::SendToRunningInstance(dir.path(), single_instance::kMsgCommandLine, " /p"), single_instance::SendResult::NoServer);

    QLocalServer rude;
    ASSERT_TRUE(rude.listen(QString::fromStdString((dir / single_instance::kInstanceName).string())));
    QObject::connect(&rude, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = rude.nextPendingConnection();
        // The connection is dropped only once data has arrived, so the sender has connected and
        // sent something. That is why the result is Closed and not NoServer.
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->abort(); });
    });
    auto sent = sendLater(dir.path(), single_instance::kMsgCommandLine, " /p", nullptr);
    ASSERT_TRUE(fwtest::waitFor([&] { return ready(sent); }));
    EXPECT_EQ(sent.get(), single_instance::SendResult::Closed);
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to switch a peer's user";
    // A folder the other user can reach: the test's own tree is private.
    char name[] = "/tmp/vk-peer-XXXXXX";
    // mkdtemp writes the final name into the array, so every use of name must come after this
    // call.
    ASSERT_NE(::mkdtemp(name), nullptr);
    // Declared before the server, so the folder is removed after the server is gone, also when an
    // assertion leaves the test early.
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove_all(path); }
    } dir{name};
    ::chmod(name, 0777);
    int handled = 0;
    single_instance::InstanceServer server([&](std::uint32_t, const std::string&) -> std::uint32_t {
        ++handled;
        return 0;
    });
    // The socket file exists only after Listen, so its mode is changed afterwards. With folder and
    // socket open to everyone, file permissions cannot be what stops the child; the server itself
    // has to refuse it.
    ASSERT_TRUE(server.Listen(dir.path));
    ::chmod((dir.path / single_instance::kInstanceName).c_str(), 0777);
    // A child that becomes another user, connects with plain system calls,
    // sends a frame and finds the connection closed without a reply.
    const std::string path = (dir.path / single_instance::kInstanceName).string();
    const QByteArray frame = single_instance::EncodeFrame(single_instance::kMsgCommandLine, " /p");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process may no longer do it. Every
        // way out of the child is _exit, which skips destructors, so the child does not delete the
        // folder the parent still uses. The exit code names the step that failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // The server may close the refused connection before the frame is
        // sent: that is the refusal too, not a death by SIGPIPE.
        const ssize_t sent = ::send(fd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) ::_exit(0);
        if (sent != frame.size()) ::_exit(4);
        char byte;
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 1);
    }
    int status = 0;
    // The wait must not block: the server can refuse the child only while this thread runs events,
    // and the child sits in read until then.
    ASSERT_TRUE(fwtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // One more round of events lets a late handler call show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}
