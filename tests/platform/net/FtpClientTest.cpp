#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/FtpClient.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::net;
using namespace std::chrono_literals;

// Settings that log in to the given server with its own user and password. Tests change single
// fields of the returned copy to provoke one failure at a time.
FtpConnectSettings settingsFor(const fwtest::FtpServer& server, bool passive = true)
{
    FtpConnectSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.user = fwtest::FtpServer::kUser;
    settings.password = fwtest::FtpServer::kPassword;
    settings.passive = passive;
    settings.timeout = 10s;
    return settings;
}

std::string str(const fs::path& path)
{
    return path.string();
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives a pointer into the caller's list, valid only while that list is neither changed nor
// destroyed, or null when no item has exactly this name.
const FtpListItem* findItem(const std::vector<FtpListItem>& items, const std::string& name)
{
    for (const FtpListItem& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

// The parameter is the passive flag: true makes the client open the data connections, false has
// the server connect back.
class FtpClientModes : public testing::TestWithParam<bool> {};

// The commands a storage needs, in passive and in active mode.
TEST_P(FtpClientModes, FolderAndFileCommandsRoundTrip)
{
    fwtest::FtpServer server;
    ASSERT_GT(server.port(), 0);
    fwtest::TempDir local;
    // This is 307207 bytes, an odd number, so with any even block size the last block of the
    // transfer is only partly filled.
    const std::string payload(300 * 1024 + 7, 'x');
    fwtest::writeFile(local / "in.bin", payload);

    FtpClient client;
    ASSERT_TRUE(client.connect(settingsFor(server, GetParam())));
    EXPECT_TRUE(client.connected());
    ASSERT_TRUE(client.makeDir("/Sub Folder"));
    ASSERT_TRUE(client.changeDir("/Sub Folder"));
    std::string current;
    ASSERT_TRUE(client.currentDir(current));
    EXPECT_EQ(current, "/Sub Folder");

    std::uint64_t lastProgress = 0;
    // The hook gets the running total, not the size of the latest block, so its last value must
    // equal the whole file. Returning true lets the transfer go on. The remote name is relative to
    // the folder entered above.
    ASSERT_TRUE(client.upload(str(local / "in.bin"), "Grüße.bin", [&](std::uint64_t done) {
        lastProgress = done;
        return true;
    }));
    EXPECT_EQ(lastProgress, payload.size());
    // Read straight from the server's disk, so an error that upload and download both make in the
    // same way cannot hide.
    EXPECT_EQ(fwtest::readFile(server.root() / "Sub Folder" / "Grüße.bin"), payload);

    std::vector<FtpListItem> items;
    ASSERT_TRUE(client.list(items));
    const FtpListItem* item = findItem(items, "Grüße.bin");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->sizeKnown);
    EXPECT_EQ(item->size, static_cast<std::int64_t>(payload.size()));

    ASSERT_TRUE(client.download("Grüße.bin", str(local / "out.bin"), {}));
    EXPECT_EQ(fwtest::readFile(local / "out.bin"), payload);

    ASSERT_TRUE(client.rename("Grüße.bin", "renamed.bin"));
    EXPECT_TRUE(fs::exists(server.root() / "Sub Folder" / "renamed.bin"));
    ASSERT_TRUE(client.deleteFile("renamed.bin"));
    // Steps out first, so the folder being removed is not the session's current one.
    ASSERT_TRUE(client.changeDir("/"));
    ASSERT_TRUE(client.removeDir("/Sub Folder"));
    EXPECT_FALSE(fs::exists(server.root() / "Sub Folder"));

    // Refusals leave the session open.
    const FtpResult missing = client.changeDir("/nowhere");
    EXPECT_EQ(missing.outcome, FtpOutcome::Refused);
    EXPECT_EQ(missing.code, 550);
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(client.download("nothing.bin", str(local / "none.bin"), {}));
    // A refused download must not leave an empty local file behind.
    EXPECT_FALSE(fs::exists(local / "none.bin"));
    EXPECT_TRUE(client.connected());

    client.quit(2s);
    EXPECT_FALSE(client.connected());
    const auto commands = server.commands();
    // rfind from position 0 tests only the start of the line, which is needed because EPRT is
    // followed by an address. EPSV shows that passive mode was used, EPRT that active mode was.
    const bool sawMode = std::any_of(commands.begin(), commands.end(), [&](const std::string& line) {
        return line.rfind(GetParam() ? "EPSV" : "EPRT", 0) == 0;
    });
    EXPECT_TRUE(sawMode);
    EXPECT_TRUE(contains(commands, "OPTS UTF8 ON"));
    EXPECT_TRUE(contains(commands, "QUIT"));
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpClientModes, testing::Bool(),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// A name that is not UTF-8 goes to a server that takes names as bytes as it
// is, and comes back so; a server that takes UTF-8 names would store it
// under another name, so it is refused there without being sent.
TEST(FtpClient, NamesThatAreNotUtf8)
{
    fwtest::TempDir local;
    fwtest::writeFile(local / "in.bin", "payload");
    // The byte E9 opens a three-byte UTF-8 sequence, but a full stop follows instead of a
    // continuation byte, so the name cannot be valid UTF-8.
    const std::string name = "caf\xE9.bin";
    for (const bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "bytes" : "UTF-8");
        fwtest::FtpServer server(bytes ? QStringList{"--bytes-names"} : QStringList{});
        ASSERT_GT(server.port(), 0);
        FtpClient client;
        ASSERT_TRUE(client.connect(settingsFor(server)));
        EXPECT_EQ(client.utf8Names(), !bytes);
        // Clears what the log-in sent, so the list read below holds only what the calls from here
        // on caused.
        server.clearCommands();
        const FtpResult up = client.upload(str(local / "in.bin"), name, {});
        const FtpResult folder = client.makeDir("d\xE8");
        // Depends on the upload before it: on the byte server the file must exist under the old
        // name to be renamed. On the UTF-8 server both names are bad and neither is sent.
        const FtpResult moved = client.rename(name, "caf\xE8.bin");
        EXPECT_TRUE(client.connected());
        std::vector<FtpListItem> items;
        // Listing works on both servers and shows that the session survived the refusals. Its own
        // EPSV and LIST are the only commands the UTF-8 server may have recorded.
        ASSERT_TRUE(client.list(items));
        if (!bytes) {
            for (const FtpResult* refused : {&up, &folder, &moved}) {
                EXPECT_EQ(refused->outcome, FtpOutcome::Refused);
                EXPECT_EQ(refused->reply, "the name is not UTF-8, and the server takes UTF-8 names only");
            }
            for (const std::string& line : server.commands())
                EXPECT_TRUE(line == "LIST" || line == "EPSV") << "sent: " << line;
            EXPECT_TRUE(items.empty());
            EXPECT_TRUE(fs::is_empty(server.root()));
            continue;
        }
        // (The test server itself cannot make such a folder.)
        EXPECT_TRUE(up) << up.reply;
        EXPECT_TRUE(moved) << moved.reply;
        EXPECT_EQ(fwtest::readFile(server.root() / "caf\xE8.bin"), "payload");
        EXPECT_TRUE(findItem(items, "caf\xE8.bin"));
        ASSERT_TRUE(client.download("caf\xE8.bin", str(local / "out.bin"), {}));
        EXPECT_EQ(fwtest::readFile(local / "out.bin"), "payload");
    }
}

TEST(FtpClient, LogsInThroughTheProxyFirst)
{
    fwtest::FtpServer server({"--proxy-user", "gate", "--proxy-password", "gatepass"});
    ASSERT_GT(server.port(), 0);
    FtpConnectSettings settings = settingsFor(server);
    settings.host = "ftp.invalid";  // only the proxy is reached
    settings.port = 1;
    settings.proxyUse = true;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = server.port();
    settings.proxyUser = "gate";
    settings.proxyPassword = "gatepass";

    std::vector<std::string> sent;
    FtpClient client;
    // Set before connect, since the log-in lines to be checked are sent during that call. Each
    // block is copied into a string of its own.
    client.setTrafficHook([&](FtpDirection direction, std::string_view block) {
        if (direction == FtpDirection::Sent) sent.emplace_back(block);
    });
    const FtpResult result = client.connect(settings);
    ASSERT_TRUE(result) << result.reply;
    // Guards the indexing below, which would read past the end if the log-in had stopped early.
    ASSERT_GE(sent.size(), 4u);
    // The order matters: the proxy's user and password go first, and only then those of the FTP
    // server behind it.
    EXPECT_EQ(sent[0], "USER gate\r\n");
    EXPECT_EQ(sent[1], "PASS gatepass\r\n");
    EXPECT_EQ(sent[2], "USER tester\r\n");
    EXPECT_EQ(sent[3], "PASS s3cret\r\n");
    EXPECT_FALSE(client.loginMessage().empty());
}

TEST(FtpClient, FailuresAreToldApart)
{
    fwtest::FtpServer server;
    ASSERT_GT(server.port(), 0);

    FtpConnectSettings wrong = settingsFor(server);
    wrong.password = "nope";
    FtpClient client;
    const FtpResult refused = client.connect(wrong);
    EXPECT_EQ(refused.outcome, FtpOutcome::Refused);
    EXPECT_EQ(refused.code, 530);
    EXPECT_FALSE(client.connected());
    // A failed log-in leaves no session, so a later command reports NotConnected instead of trying
    // to send.
    EXPECT_EQ(client.changeDir("/").outcome, FtpOutcome::NotConnected);

    // A port nobody listens on.
    const int closedPort = fwtest::unusedTcpPort();
    FtpConnectSettings closed = settingsFor(server);
    closed.port = closedPort;
    // Nobody answers here, so there is no reply to report and the outcome is Lost, unlike the
    // refused password above.
    EXPECT_EQ(client.connect(closed).outcome, FtpOutcome::Lost);

    // A name with a line break never becomes a second command.
    ASSERT_TRUE(client.connect(settingsFor(server)));
    server.clearCommands();
    EXPECT_EQ(client.makeDir("evil\r\nDELE keep").outcome, FtpOutcome::Refused);
    // The first name is harmless and only the second has the break. The empty command list below
    // shows that both are checked before the first half of the rename is sent.
    EXPECT_EQ(client.rename("a", "b\nRMD /").outcome, FtpOutcome::Refused);
    EXPECT_TRUE(server.commands().empty());
    EXPECT_TRUE(client.connected());
}

TEST(FtpClient, StopAbortsTheUploadWithinABlock)
{
    fwtest::FtpServer server;
    ASSERT_GT(server.port(), 0);
    fwtest::TempDir local;
    // 8 MiB is far beyond the point where the hook says stop, so the upload cannot finish before
    // it is aborted.
    fwtest::writeFile(local / "big.bin", std::string(8 << 20, 'b'));

    FtpClient client;
    ASSERT_TRUE(client.connect(settingsFor(server)));
    std::uint64_t seen = 0;
    const FtpResult result = client.upload(str(local / "big.bin"), "big.bin", [&](std::uint64_t done) {
        seen = done;
        // Returns true while the total is below 262144 bytes and false from there on. The last
        // total seen must then stay under 524288, so a client that ignored the answer, or reported
        // only in very large steps, would fail.
        return done < 256 * 1024;
    });
    EXPECT_EQ(result.outcome, FtpOutcome::Stopped);
    EXPECT_LT(seen, 512u * 1024);
    EXPECT_TRUE(contains(server.commands(), "ABOR"));
    // The session goes on after the abort.
    EXPECT_TRUE(client.changeDir("/"));
}

TEST(FtpClient, SilentServerTimesOut)
{
    fwtest::FtpServer server;
    ASSERT_GT(server.port(), 0);
    FtpConnectSettings settings = settingsFor(server);
    settings.timeout = 1s;
    FtpClient client;
    ASSERT_TRUE(client.connect(settings));
    // Paused only after the log-in, so the one-second limit runs out on the command and not inside
    // connect.
    server.pause();
    const FtpResult result = client.changeDir("/");
    // Resumed before the checks, because the connect at the end needs a server that answers.
    server.resume();
    EXPECT_EQ(result.outcome, FtpOutcome::Lost);
    // After a time-out the session is given up, since a late reply could be taken for the answer
    // to the next command.
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.connect(settings));
}

}  // namespace
