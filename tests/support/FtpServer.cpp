/*
 * Runs a Python FTP server as a child process and steers it from the test. start() launches it and
 * learns its port from the first line it prints; restart() goes through start() again with the old
 * port. The command log is a plain file under the temporary folder that commands() reads and
 * clearCommands() empties. pause() and resume() act on the process by signal.
 */
#include "tests/support/FtpServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fwtest {

FtpServer::FtpServer(const QStringList& extraArgs)
{
    std::filesystem::create_directories(root_);
    start(extraArgs);
}

bool FtpServer::start(const QStringList& extraArgs)
{
    // Debian's Python: the interpreter first on PATH cannot see pyftpdlib.
    std::vector<std::string> argv{"/usr/bin/python3", FW_FTP_SERVER_SCRIPT, "--root", root_.string(), "--user", kUser,
                                  "--password", kPassword, "--log", log_.string()};
    for (const QString& a : extraArgs) argv.push_back(a.toStdString());
    process_ = std::make_unique<TestProcess>(argv, TestProcess::Options{.forwardErrors = true});
    if (!process_->started()) return false;
    // The server announces itself with a line such as "PORT 2121"; silence for 15 seconds or other
    // text counts as a failed start.
    const std::string line = process_->readLine(std::chrono::seconds(15)).value_or("");
    if (!line.starts_with("PORT ")) return false;
    // Skips the five characters of "PORT ", so "PORT 2121" gives 2121.
    port_ = std::atoi(line.c_str() + 5);
    return true;
}

bool FtpServer::restart()
{
    // Kept aside because start() overwrites port_, and the comparison below needs the old value.
    // The old process goes first, since it holds the port the new one must bind.
    const int port = port_;
    process_.reset();
    return port > 0 && start({"--port", QString::number(port)}) && port_ == port;
}

FtpServer::~FtpServer()
{
    // A stopped process cannot notice that its input closed, so it has to run again before the
    // reset.
    resume();
    process_.reset();  // the server stops when its input closes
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
    if (process_->started()) ::kill(process_->pid(), SIGSTOP);
}

void FtpServer::resume()
{
    if (process_->started()) ::kill(process_->pid(), SIGCONT);
}

int unusedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 here, which lets the kernel pick a free one; getsockname() then tells
    // which. If either call fails, the function returns 0.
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
