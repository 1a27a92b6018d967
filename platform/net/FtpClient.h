#pragma once

// An FTP client for one control connection at a time, on POCO's
// FTPClientSession (in the network module, loaded when the first client is
// made, so a program that never talks FTP never loads POCO): log-in (through a transparent proxy when asked), the
// folder and file commands, LIST into parsed items, and binary transfers
// between local files and the server in blocks that the caller can stop.
//
// Every connect, reply and data block waits at most the time-out given at
// connect. A failure of the connection itself (refused, reset, time-out,
// end of stream, reply 421) closes the session and is reported as lost, so
// the caller can connect again; a negative reply leaves it open.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/SourceSeen.h"
#include "platform/net/FtpListing.h"

namespace platform::net {

class FtpClientEngine;

struct FtpConnectSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    bool passive = true;
    // Transparent proxy: the connection goes to the proxy, which is logged
    // in to first (when a proxy user is given), then the user above.
    bool proxyUse = false;
    std::string proxyHost;
    int proxyPort = 21;
    std::string proxyUser;
    std::string proxyPassword;
    std::chrono::milliseconds timeout{60000};
};

enum class FtpOutcome {
    Done,
    Refused,       // the server said no, or the command could not be sent as asked
    Lost,          // the connection failed; the session is closed now
    NotConnected,  // there was no session to use
    Stopped,       // the caller stopped a transfer; it was aborted
};

struct FtpResult {
    FtpOutcome outcome = FtpOutcome::Done;
    int code = 0;       // the last reply's code; 0 when none came
    std::string reply;  // the last reply's text, or what went wrong
    int systemError = 0;  // the system's error number (errno) behind a failure; 0 when none

    explicit operator bool() const { return outcome == FtpOutcome::Done; }
    bool lost() const { return outcome == FtpOutcome::Lost; }
};

enum class FtpDirection { Sent, Received };

class FtpClient {
public:
    // Each block the control connection sends or receives, as it goes.
    using TrafficHook = std::function<void(FtpDirection, std::string_view)>;
    // Bytes moved so far; false stops the transfer.
    using Progress = std::function<bool(std::uint64_t done)>;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void setTrafficHook(TrafficHook hook);

    // Connects and logs in, closing any session first. Binary transfers,
    // UTF-8 names when the server offers them.
    FtpResult connect(const FtpConnectSettings& settings);
    bool connected() const;
    // Whether the server takes names as UTF-8 (its features list UTF8).
    // Then a name that is not UTF-8 is refused without being sent: the
    // server would store it under another name, and two such names under
    // one. Elsewhere names go as the bytes they are.
    bool utf8Names() const;
    // The text lines of the server's reply to the log-in.
    const std::vector<std::string>& loginMessage() const;
    // QUIT, waiting at most `wait` for the reply, then closes.
    void quit(std::chrono::milliseconds wait);
    // Closes without a word.
    void close();

    FtpResult changeDir(const std::string& folder);
    FtpResult currentDir(std::string& folder);
    FtpResult makeDir(const std::string& folder);
    FtpResult removeDir(const std::string& folder);
    FtpResult deleteFile(const std::string& path);
    FtpResult rename(const std::string& from, const std::string& to);
    // LIST of the current folder.
    FtpResult list(std::vector<FtpListItem>& items);
    // What an upload sent of its file: as many bytes, and their CRC-32.
    struct Sent {
        std::uint64_t bytes = 0;
        std::uint32_t crc = 0;
    };
    // A file that opens as `seen` (where given) is sent no further than the
    // size seen; `sent` (where given) learns what was sent.
    FtpResult upload(const std::string& localFile, const std::string& remoteName, const Progress& progress,
                     const files::SourceSeen* seen = nullptr, Sent* sent = nullptr);
    // Writes the local file from the start.
    FtpResult download(const std::string& remoteName, const std::string& localFile, const Progress& progress);

    // A single command and its reply, for what the calls above do not cover.
    FtpResult command(const std::string& verb, const std::string& argument = {});

private:
    // The client itself lives in the network module, loaded on first use;
    // none when it cannot be loaded (every call then fails and says why).
    std::unique_ptr<FtpClientEngine> engine_;
    std::string unavailable_;
    std::vector<std::string> noMessage_;
};

// True when the text can go into a command line as one argument: no CR, LF
// or NUL that would end the line early and start another command.
inline bool isSafeFtpArgument(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace platform::net
