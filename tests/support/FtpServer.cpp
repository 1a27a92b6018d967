#include "tests/support/FtpServer.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fwtest {

FtpServer::FtpServer(const QStringList& extraArgs)
{
    std::filesystem::create_directories(root_);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's Python: the interpreter first on PATH cannot see pyftpdlib.
    process_.start("/usr/bin/python3",
                   QStringList{FW_FTP_SERVER_SCRIPT, "--root", QString::fromStdString(root_.string()), "--user", kUser,
                               "--password", kPassword, "--log", QString::fromStdString(log_.string())}
                       + extraArgs);
    if (!process_.waitForStarted(10000)) return;
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(15000)) return;
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
}

FtpServer::~FtpServer()
{
    resume();
    process_.closeWriteChannel();  // the server stops when its input closes
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::vector<std::string> FtpServer::commands() const
{
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void FtpServer::clearCommands() const
{
    std::ofstream(log_, std::ios::trunc);
}

void FtpServer::pause()
{
    if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
}

void FtpServer::resume()
{
    if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
}

int unusedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace fwtest
