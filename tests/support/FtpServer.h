#pragma once

#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"

namespace fwtest {

// A real FTP server on 127.0.0.1 (pyftpdlib under Debian's Python) serving a
// fresh temporary root to one account. Extra arguments ask for faults and a
// second account (see ftp_server.py). Every command it receives is logged.
class FtpServer {
public:
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "s3cret";

    explicit FtpServer(const QStringList& extraArgs = {});
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }  // 0 when the server did not start
    const std::filesystem::path& root() const { return root_; }
    // The command lines received so far, in order.
    std::vector<std::string> commands() const;
    void clearCommands() const;
    // SIGSTOP and SIGCONT: a server that stops answering.
    void pause();
    void resume();
    // A server started again on the same port and root, without the faults
    // asked for at first (after one that ended itself, say); false when it
    // did not come up.
    bool restart();

private:
    bool start(const QStringList& extraArgs);

    TempDir dir_;
    std::filesystem::path root_ = dir_ / "root";
    std::filesystem::path log_ = dir_ / "commands.log";
    std::unique_ptr<TestProcess> process_;
    int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago and has no listener now.
int unusedTcpPort();

}  // namespace fwtest
