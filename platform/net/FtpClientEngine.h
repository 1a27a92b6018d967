/*
 * Declares one FTP session as pure virtual calls, so that code holding the interface compiles
 * without POCO headers. connect() opens the session that the commands and transfers then use, and
 * their outcome comes back as an FtpResult.
 */
#pragma once

// What FtpClient forwards to: the client on POCO, made by the network module.

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/FtpClient.h"

namespace platform::net {

class FtpClientEngine {
public:
    // Virtual because NetModule::makeFtpClient hands the engine out as a std::unique_ptr to this
    // base class.
    virtual ~FtpClientEngine() = default;

    virtual void setTrafficHook(FtpClient::TrafficHook hook) = 0;
    virtual FtpResult connect(const FtpConnectSettings& settings) = 0;
    virtual bool connected() const = 0;
    virtual bool utf8Names() const = 0;
    virtual const std::vector<std::string>& loginMessage() const = 0;
    virtual void quit(std::chrono::milliseconds wait) = 0;
    virtual void close() = 0;
    virtual FtpResult changeDir(const std::string& folder) = 0;
    virtual FtpResult currentDir(std::string& folder) = 0;
    virtual FtpResult makeDir(const std::string& folder) = 0;
    virtual FtpResult removeDir(const std::string& folder) = 0;
    virtual FtpResult deleteFile(const std::string& path) = 0;
    virtual FtpResult rename(const std::string& from, const std::string& to) = 0;
    virtual FtpResult list(std::vector<FtpListItem>& items) = 0;
    // `sent` may be null. Otherwise the POCO client fills it with the byte count and CRC of its
    // tally, even when the transfer fails after the local file was opened.
    virtual FtpResult upload(const std::string& localFile, const std::string& remoteName,
                             const FtpClient::Progress& progress, const files::SourceSeen* seen,
                             FtpClient::Sent* sent) = 0;
    virtual FtpResult download(const std::string& remoteName, const std::string& localFile,
                               const FtpClient::Progress& progress) = 0;
    virtual FtpResult command(const std::string& verb, const std::string& argument) = 0;
};

}  // namespace platform::net
