#pragma once

// The application messages through which engine threads tell the windows
// what happened. The engine only posts: a worker never waits for a window
// that may itself be waiting for the worker.

#include <cstdint>
#include <memory>
#include <string>

namespace recovery {

enum AppMessageId : std::uint32_t {
    kMsgLogLine = 0x8069,                 // text: the new line
    kMsgStatusText = 0x806A,              // wParam: string-table id, lParam: status-bar pane
    kMsgFileSystemAnalysisDone = 0x806B,
    kMsgSectorAnalysisDone = 0x806C,
    kMsgAnalysisStopped = 0x806F,         // object: the volume
    kMsgRecoveryProgress = 0x80D3,
    kMsgSearchProgress = 0x80D4,
    kMsgImageProgress = 0x80D5,
    kMsgImageError = 0x80D6,              // lParam: system error code
    kMsgImageDone = 0x80D7,
    kMsgStartRecovery = 0x8131,
    kMsgObjectChanged = 0x81F4,           // object: the found object, lParam: event code
    kMsgObjectSelected = 0x81F5,
    kMsgVolumeFound = 0x81F6,             // object: the new volume
    kMsgDrivesChanged = 0x81FA,           // wParam, lParam: those of the device change
};

struct AppMessage {
    std::uint32_t id = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    // A copy of the text the window shows, so nothing of the sender's has to
    // stay alive until the message is handled.
    std::string text;
    // The engine object the message is about (a found object, a volume); the
    // engine keeps such objects alive for the lifetime of their store.
    const void* object = nullptr;
    // Keeps a shared object (a volume) alive until the message is handled.
    std::shared_ptr<const void> owner;

    bool operator==(const AppMessage&) const = default;
};

// A window (or a test) that receives posted messages. Post must return at
// once and be callable from any thread.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual void Post(AppMessage message) = 0;
};

}  // namespace recovery
