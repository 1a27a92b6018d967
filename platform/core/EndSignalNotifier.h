#pragma once

// Hears the end of the session (EndSignals.h) on the main thread's event
// loop, in whatever loop runs then, modal ones included.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class EndSignalNotifier {
public:
    // `ended` runs each time the pipe `fd` (catchEndSignals) is read empty,
    // from the event loop; one that came before runs once a loop does. A
    // negative `fd` hears nothing.
    EndSignalNotifier(int fd, std::function<void()> ended);
    ~EndSignalNotifier();
    EndSignalNotifier(const EndSignalNotifier&) = delete;
    EndSignalNotifier& operator=(const EndSignalNotifier&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
