#pragma once

// One running Vellumkeep per user. The first instance holds a lock file
// ("Vellumkeep1.lock", flock, freed when the process dies) and, once its main
// window exists, listens on a local socket "Vellumkeep1" beside it. A second
// start finds the lock held, connects, hands its command line over in one
// frame and waits for the reply, which comes once the running instance has
// handled the text. Both sides accept only a peer of their own user.
//
// Frame: message number and text length (u32 each, little-endian), then up
// to 64 KiB of UTF-8 text. A reply has the same number, length 4 and a u32.

#include <QByteArray>
#include <QObject>
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/UniqueFd.h"

class QSocketNotifier;

namespace single_instance {

inline constexpr std::uint32_t kMsgPresenceQuery = 0x8065;
inline constexpr std::uint32_t kMsgShowRequest = 0x8066;
inline constexpr std::uint32_t kMsgCommandLine = 0x8067;
// The reply to kMsgPresenceQuery by which outside programs know a running
// Vellumkeep ("VKEP").
inline constexpr std::uint32_t kPresenceReply = 0x564B4550;
inline constexpr std::size_t kMaxFrameText = 64 * 1024;
inline constexpr const char* kInstanceName = "Vellumkeep1";

// " <path> <arg1> ...": a blank before each part; a part holding a character
// of code 32 or less is put in double quotes.
std::string HandOverText(const std::vector<std::string>& parts);

struct Frame {
    std::uint32_t message = 0;
    QByteArray payload;
};

QByteArray EncodeFrame(std::uint32_t message, const QByteArray& payload);
QByteArray EncodeReply(std::uint32_t message, std::uint32_t value);

// Collects bytes until a whole frame is there; a length above the bound
// makes the reader fail for good.
class FrameReader {
public:
    explicit FrameReader(std::size_t maxPayload = kMaxFrameText) : max_(maxPayload) {}
    void feed(const QByteArray& bytes) { buffer_ += bytes; }
    std::optional<Frame> next();
    bool failed() const { return failed_; }

private:
    std::size_t max_;
    QByteArray buffer_;
    bool failed_ = false;
};

// $XDG_RUNTIME_DIR, else /tmp/vellumkeep-<uid>, made when missing and
// checked: a real folder (no link), ours, mode 0700. Empty with `error` set
// when it cannot be used.
std::filesystem::path RuntimeFolder(std::string& error);

// True when the connected peer runs as this process's user.
bool PeerIsSameUser(int socketDescriptor);

// The lock of the first instance; released by the destructor or the end of
// the process.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock; false when another does
    // (or the file cannot be opened, `error` set then).
    bool Acquire(const std::filesystem::path& folder, std::string& error);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The running instance's side. The handler gets the message and its text and
// returns the reply value, or none to close the connection unanswered; it
// runs on the main thread and may run nested event loops (modal windows)
// before it returns. A deferring handler is given the answer to call instead,
// once, now or later (after a run it started has ended); the connection
// waits for it as long as the server lives.
class InstanceServer : public QObject {
public:
    using Handler = std::function<std::optional<std::uint32_t>(std::uint32_t message, const std::string& text)>;
    using Answer = std::function<void(std::optional<std::uint32_t> reply)>;
    using DeferringHandler = std::function<void(std::uint32_t message, const std::string& text, Answer answer)>;

    explicit InstanceServer(Handler handler, QObject* parent = nullptr);
    explicit InstanceServer(DeferringHandler handler, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Removes a stale socket first; false when listening fails.
    bool Listen(const std::filesystem::path& folder);
    std::string ServerPath() const;

private:
    class Connection;

    void accept();

    DeferringHandler handler_;
    platform::UniqueFd listener_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::filesystem::path path_;
    ino_t socketInode_ = 0;
};

enum class SendResult { Replied, Closed, NoServer, Refused };

// The second instance's side: connects, sends one frame and waits, without a
// time limit, for the reply or for the connection to close.
SendResult SendToRunningInstance(const std::filesystem::path& folder, std::uint32_t message, const std::string& text,
                                 std::uint32_t* reply = nullptr);

}  // namespace single_instance
