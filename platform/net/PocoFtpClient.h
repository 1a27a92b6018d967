/*
 * Declares an FTP engine that callers use through the FtpClientEngine interface. Its session type
 * is only forward-declared, so this header includes no POCO header itself. The session sits behind
 * an owning pointer, and the hook, time-out and mode flags are kept beside it in the object.
 */
#pragma once

// The FTP client on POCO's FTPClientSession; FtpClient (FtpClient.h) says
// what it does. Part of the network module only.

#include <memory>
#include <string>
#include <vector>

#include "platform/net/FtpClientEngine.h"

namespace platform::net {

class PocoFtpClient final : public FtpClientEngine {
public:
    using TrafficHook = FtpClient::TrafficHook;
    using Progress = FtpClient::Progress;

    PocoFtpClient();
    // Must be defined where Session is a complete type, because unique_ptr cannot delete an
    // incomplete one.
    ~PocoFtpClient() override;
    // Declaring the copy operations also suppresses the implicit moves, so an engine stays where
    // it was created.
    PocoFtpClient(const PocoFtpClient&) = delete;
    PocoFtpClient& operator=(const PocoFtpClient&) = delete;

    void setTrafficHook(FtpClient::TrafficHook hook) override;
    FtpResult connect(const FtpConnectSettings& settings) override;
    bool connected() const override;
    bool utf8Names() const override { return utf8Names_; }
    // Returns a reference to the member: copy it to keep the text beyond a change to it or the
    // life of this object.
    const std::vector<std::string>& loginMessage() const override { return loginMessage_; }
    void quit(std::chrono::milliseconds wait) override;
    void close() override;
    FtpResult changeDir(const std::string& folder) override;
    FtpResult currentDir(std::string& folder) override;
    FtpResult makeDir(const std::string& folder) override;
    FtpResult removeDir(const std::string& folder) override;
    FtpResult deleteFile(const std::string& path) override;
    FtpResult rename(const std::string& from, const std::string& to) override;
    FtpResult list(std::vector<FtpListItem>& items) override;
    FtpResult upload(const std::string& localFile, const std::string& remoteName, const FtpClient::Progress& progress,
                     const files::SourceSeen* seen, FtpClient::Sent* sent) override;
    FtpResult download(const std::string& remoteName, const std::string& localFile,
                       const FtpClient::Progress& progress) override;
    FtpResult command(const std::string& verb, const std::string& argument = {}) override;

private:
    class Session;
    // An incomplete type is enough here, since transfer() takes it by reference.
    struct Transfer;

    FtpResult transfer(const std::string& verb, const std::string& argument, Transfer& body);
    FtpResult lose(std::string what, int systemError = 0);
    // The template body is not in this header, so only code that sees its definition can call it.
    template <class Body>
    FtpResult guarded(Body&& body);

    std::unique_ptr<Session> session_;
    FtpClient::TrafficHook hook_;
    // 60000 ms, one minute, until another value is assigned.
    std::chrono::milliseconds timeout_{60000};
    bool passive_ = true;
    bool epsvRefused_ = false;
    bool eprtRefused_ = false;
    bool utf8Names_ = false;  // the server's FEAT lists UTF8
    std::vector<std::string> loginMessage_;
};

}  // namespace platform::net
