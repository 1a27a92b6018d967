/*
 * Lets one process per user own a lock and a local socket, and lets later starts pass their text
 * to it. A start first settles the folder, then tries the lock; the winner listens, and a loser
 * connects to the socket in the same folder and sends one frame. On the listening side each
 * accepted connection gathers bytes until its frame is whole, passes it to the handler, and sends
 * back the answer, which may come much later, before it closes. Both ends share the frame encoding
 * and the check of the peer's user. Listening relies on the lock being held already, since it
 * removes whatever socket it finds at its path.
 */
#include "backup/ui/main/SingleInstance.h"

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace single_instance {

namespace {

// Shifting out the lowest byte first fixes the order whatever the machine's own: 0x8067 becomes 67
// 80 00 00.
void putU32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads four bytes without a bounds check, so the caller makes sure that offset + 4 lies within
// the data.
std::uint32_t getU32(const QByteArray& in, int offset)
{
    std::uint32_t value = 0;
    // The step through unsigned char matters where char is signed: a byte of 0x80 would otherwise
    // widen to 0xFFFFFF80 and set the higher bits as well.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

bool needsQuotes(const std::string& part)
{
    // Without quotes an empty part would leave nothing but its blank in the text.
    if (part.empty()) return true;
    // Taken as unsigned, so the bytes of UTF-8 letters (0x80 and above) don't turn negative and
    // count as blanks.
    for (unsigned char c : part)
        if (c <= 32) return true;
    return false;
}

// A real folder of ours with no access for others.
bool usableFolder(const std::filesystem::path& folder, std::string& error)
{
    // lstat looks at the entry itself, so a symbolic link fails the folder test below even when it
    // leads to a good folder.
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
    // Any permission bit for group or others rules the folder out: 0700 passes, 0750 leaves 050
    // and fails.
    if ((st.st_mode & 077) != 0) {
        error = folder.string() + " is open to other users";
        return false;
    }
    return true;
}

// The socket's address in the folder; false when the path is too long for one.
bool socketAddress(const std::filesystem::path& folder, sockaddr_un& address)
{
    const std::string path = (folder / kInstanceName).string();
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero, so a length equal to the array's size is already
    // too long; cutting it would name another socket.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A stream socket may take only part of the bytes, so this goes on from where the last send
// stopped. MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that
// would end the process.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += wrote;
    }
    return true;
}

}  // namespace

// The parts "/opt/vk" and "/RUNTASK=My Job" give the text: blank, /opt/vk, blank, "/RUNTASK=My
// Job" in its quotes. The text therefore starts with a blank.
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

// Takes at most one frame off the front of the buffer; none means that more bytes are needed or
// that the reader has failed. With 20 bytes buffered and a length of 4, the frame uses 12 and the
// other 8 stay for the next call.
std::optional<Frame> FrameReader::next()
{
    if (failed_ || buffer_.size() < 8) return std::nullopt;
    const std::uint32_t length = getU32(buffer_, 4);
    // Checked as soon as the header is in, so an oversized length is turned down without waiting
    // for its payload.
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
        // A runtime folder that is set but unusable is an error, with no fallback to /tmp: two
        // starts that chose different folders would not see each other's lock.
        if (usableFolder(folder, error)) return folder;
        return {};
    }
    const std::filesystem::path folder = "/tmp/vellumkeep-" + std::to_string(::getuid());
    // A folder that exists already is accepted here only because the check below looks at its
    // owner and mode, whoever made it.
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
    // The kernel supplies these credentials, not the peer's own data; when they cannot be read,
    // the peer counts as another user.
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
    // Close-on-exec keeps the descriptor out of programs started from here: a flock lasts as long
    // as any copy of its descriptor, so such a program could hold the lock after this process
    // ended.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    // Leaves error untouched, which is how callers tell a lock held elsewhere from a file that
    // cannot be opened. It isn't cleared here either, so it must come in empty.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

// The lock file stays on disk: with it removed, one process could hold the old file while another
// locks a new one of the same name.
void InstanceLock::Release()
{
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// ---- Server ----

// One accepted connection: collects one frame, hands it to the handler,
// answers and closes. Plain sockets keep Qt's network module, and the
// libraries it loads, out of every start of the program.
class InstanceServer::Connection : public QObject {
public:
    Connection(InstanceServer& server, platform::UniqueFd socket)
        : QObject(&server), server_(server), socket_(std::move(socket)), notifier_(socket_.get(), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

private:
    void readSome()
    {
        // Reads until the socket is drained, and only then looks for a frame. A peer that closes
        // before that ends the connection with its text unhandled, so a sender has to stay
        // connected until it is answered.
        char buffer[4096];
        while (true) {
            const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                reader_.feed(QByteArray(buffer, static_cast<qsizetype>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            finish();  // closed by the peer, or failed
            return;
        }
        if (reader_.failed()) {
            finish();
            return;
        }
        const std::optional<Frame> frame = reader_.next();
        if (!frame) return;
        // One frame per connection: nothing more is read from it.
        notifier_.setEnabled(false);
        if (!server_.handler_) {
            answer(frame->message, 0);
            return;
        }
        // The answer may be called after this connection or the whole server is gone; the guarded
        // pointer then makes it do nothing. The handler may also run nested event loops, so
        // nothing here touches the object after the call.
        server_.handler_(frame->message, frame->payload.toStdString(),
                         [self = QPointer<Connection>(this), message = frame->message](std::optional<std::uint32_t> reply) {
                             if (self) self->answer(message, reply);
                         });
    }

    void answer(std::uint32_t message, std::optional<std::uint32_t> reply)
    {
        // Only the first answer counts. One without a value just closes the socket, which the
        // sender sees as Closed.
        if (answered_) return;
        answered_ = true;
        // A peer gone meanwhile makes the send fail, which ends it all the same.
        if (reply) sendAll(socket_.get(), EncodeReply(message, *reply));
        finish();
    }

    // Later: the notifier may be the one signalling now.
    void finish()
    {
        notifier_.setEnabled(false);
        socket_.reset();
        deleteLater();
    }

    InstanceServer& server_;
    // Declared before the notifier, which is built from its descriptor and, being destroyed first,
    // never outlives it.
    platform::UniqueFd socket_;
    QSocketNotifier notifier_;
    FrameReader reader_;
    bool answered_ = false;
};

// Wraps a handler that returns its reply into the deferring form, so connections know one kind
// only. An empty handler answers 0.
InstanceServer::InstanceServer(Handler handler, QObject* parent)
    : QObject(parent),
      handler_([handler = std::move(handler)](std::uint32_t message, const std::string& text, const Answer& answer) {
          answer(handler ? handler(message, text) : std::optional<std::uint32_t>(0));
      })
{
}

InstanceServer::InstanceServer(DeferringHandler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
}

InstanceServer::~InstanceServer()
{
    if (!listener_) return;
    notifier_.reset();
    // Only our own socket: another instance may have replaced it since.
    struct stat onDisk {};
    // The inode recorded while listening tells our socket from a later one at the same path, whose
    // owner would become unreachable if it were removed.
    if (::lstat(path_.c_str(), &onDisk) == 0 && S_ISSOCK(onDisk.st_mode) && onDisk.st_ino == socketInode_)
        ::unlink(path_.c_str());
}

bool InstanceServer::Listen(const std::filesystem::path& folder)
{
    notifier_.reset();
    listener_.reset();
    sockaddr_un address;
    if (!socketAddress(folder, address)) return false;
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return false;
    // We hold the lock, so a socket there is left over from an ended instance.
    struct stat st {};
    if (::lstat(address.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(address.sun_path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // The folder is ours alone already; the socket is too.
    ::chmod(address.sun_path, 0600);
    // No peer can connect before listen, so the mode is already set when the first one arrives. A
    // failure from here on removes the socket file that bind has made.
    if (::listen(listener.get(), 16) != 0 || ::lstat(address.sun_path, &st) != 0) {
        ::unlink(address.sun_path);
        return false;
    }
    socketInode_ = st.st_ino;
    path_ = address.sun_path;
    listener_ = std::move(listener);
    notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

std::string InstanceServer::ServerPath() const
{
    return listener_ ? path_.string() : std::string();
}

void InstanceServer::accept()
{
    // One signal may stand for several waiting connections, so this accepts until the non-blocking
    // listener has none left.
    while (true) {
        platform::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            if (errno == EINTR) continue;
            return;  // none left
        }
        if (!PeerIsSameUser(socket.get())) continue;  // closed unanswered
        new Connection(*this, std::move(socket));  // a child: the server deletes what is left of it
    }
}

// ---- Client ----

SendResult SendToRunningInstance(const std::filesystem::path& folder, std::uint32_t message, const std::string& text,
                                 std::uint32_t* reply)
{
    sockaddr_un address;
    if (!socketAddress(folder, address)) return SendResult::NoServer;
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return SendResult::NoServer;
    // A server whose queue is full makes connect wait: five seconds at most.
    timeval bounded{5, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
    int connected = 0;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // Covers a missing socket file, one nobody listens on and a connect that ran out of time; the
    // program's start tries again after this result when it waits for its runs.
    if (connected != 0) return SendResult::NoServer;
    timeval unbounded{0, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &unbounded, sizeof unbounded);
    if (!PeerIsSameUser(socket.get())) return SendResult::Refused;

    // Cut to the bound the receiving reader uses, since a longer frame would make that reader
    // fail.
    const QByteArray payload = QByteArray::fromStdString(text).left(static_cast<qsizetype>(kMaxFrameText));
    if (!sendAll(socket.get(), EncodeFrame(message, payload))) return SendResult::Closed;

    // A reply carries four bytes, so a frame announcing more fails the reader and ends as Closed.
    FrameReader reader(4);
    char buffer[64];
    while (true) {
        if (std::optional<Frame> frame = reader.next()) {
            if (reply && frame->payload.size() == 4) *reply = getU32(frame->payload, 0);
            return SendResult::Replied;
        }
        if (reader.failed()) return SendResult::Closed;
        // No time limit: the running instance may show modal windows first.
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other side closed without a reply, be it on purpose or because its
        // process ended.
        if (got <= 0) return SendResult::Closed;
        reader.feed(QByteArray(buffer, static_cast<qsizetype>(got)));
    }
}

}  // namespace single_instance
