#include "backup/ui/main/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace single_instance {

namespace {

void putU32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t getU32(const QByteArray& in, int offset)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

bool needsQuotes(const std::string& part)
{
    if (part.empty()) return true;
    for (unsigned char c : part)
        if (c <= 32) return true;
    return false;
}

// A real folder of ours with no access for others.
bool usableFolder(const std::filesystem::path& folder, std::string& error)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error = folder.string() + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        error = folder.string() + " is open to other users";
        return false;
    }
    return true;
}

}  // namespace

std::string HandOverText(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        text += ' ';
        if (needsQuotes(part))
            text += '"' + part + '"';
        else
            text += part;
    }
    return text;
}

QByteArray EncodeFrame(std::uint32_t message, const QByteArray& payload)
{
    QByteArray out;
    putU32(out, message);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    return out;
}

QByteArray EncodeReply(std::uint32_t message, std::uint32_t value)
{
    QByteArray payload;
    putU32(payload, value);
    return EncodeFrame(message, payload);
}

std::optional<Frame> FrameReader::next()
{
    if (failed_ || buffer_.size() < 8) return std::nullopt;
    const std::uint32_t length = getU32(buffer_, 4);
    if (length > max_) {
        failed_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (static_cast<std::size_t>(buffer_.size()) < 8 + static_cast<std::size_t>(length)) return std::nullopt;
    Frame frame{getU32(buffer_, 0), buffer_.mid(8, static_cast<qsizetype>(length))};
    buffer_.remove(0, 8 + static_cast<qsizetype>(length));
    return frame;
}

std::filesystem::path RuntimeFolder(std::string& error)
{
    error.clear();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path folder = runtime;
        if (usableFolder(folder, error)) return folder;
        return {};
    }
    const std::filesystem::path folder = "/tmp/vellumkeep-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder.string() + ": " + std::strerror(errno);
        return {};
    }
    if (!usableFolder(folder, error)) return {};
    return folder;
}

bool PeerIsSameUser(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

// ---- Lock ----

InstanceLock::~InstanceLock()
{
    Release();
}

bool InstanceLock::Acquire(const std::filesystem::path& folder, std::string& error)
{
    Release();
    // Appended to the path: g++ 12 takes "name" + ".lock" for a copy out of
    // bounds at -O2 (a false positive of that compiler).
    std::filesystem::path file = folder / kInstanceName;
    file += ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release()
{
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// ---- Server ----

InstanceServer::InstanceServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(std::make_unique<QLocalServer>())
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listen(const std::filesystem::path& folder)
{
    const QString path = QString::fromStdString((folder / kInstanceName).string());
    // We hold the lock, so a socket there is left over from an ended instance.
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

std::string InstanceServer::ServerPath() const
{
    return server_->fullServerName().toStdString();
}

void InstanceServer::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!PeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto reader = std::make_shared<FrameReader>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] { serve(socket, reader); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) serve(socket, reader);
    }
}

void InstanceServer::serve(QLocalSocket* socket, const std::shared_ptr<FrameReader>& reader)
{
    reader->feed(socket->readAll());
    if (reader->failed()) {
        socket->abort();
        return;
    }
    const std::optional<Frame> frame = reader->next();
    if (!frame) return;
    // One frame per connection: nothing more is read from it.
    QObject::disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
    const std::optional<std::uint32_t> reply =
        handler_ ? handler_(frame->message, frame->payload.toStdString()) : std::optional<std::uint32_t>(0);
    if (socket->state() != QLocalSocket::ConnectedState) return;
    if (!reply) {
        socket->abort();
        return;
    }
    socket->write(EncodeReply(frame->message, *reply));
    socket->flush();
    socket->disconnectFromServer();
}

// ---- Client ----

SendResult SendToRunningInstance(const std::filesystem::path& folder, std::uint32_t message, const std::string& text,
                                 std::uint32_t* reply)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((folder / kInstanceName).string()));
    if (!socket.waitForConnected(5000)) return SendResult::NoServer;
    if (!PeerIsSameUser(static_cast<int>(socket.socketDescriptor()))) return SendResult::Refused;
    const QByteArray payload = QByteArray::fromStdString(text).left(static_cast<qsizetype>(kMaxFrameText));
    socket.write(EncodeFrame(message, payload));
    if (!socket.waitForBytesWritten(-1) && socket.state() != QLocalSocket::ConnectedState) return SendResult::Closed;

    FrameReader reader(4);
    while (true) {
        if (std::optional<Frame> frame = reader.next()) {
            if (reply && frame->payload.size() == 4) *reply = getU32(frame->payload, 0);
            return SendResult::Replied;
        }
        if (reader.failed()) return SendResult::Closed;
        // No time limit: the running instance may show modal windows first.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(-1)) return SendResult::Closed;
        reader.feed(socket.readAll());
    }
}

}  // namespace single_instance
