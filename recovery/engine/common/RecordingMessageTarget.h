#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "recovery/engine/common/ApplicationMessages.h"

namespace recovery {

// Keeps every posted message in arrival order, for tests.
class RecordingMessageTarget final : public MessageTarget {
public:
    void Post(AppMessage message) override;

    std::vector<AppMessage> Messages() const;
    std::vector<AppMessage> MessagesWithId(std::uint32_t id) const;
    void Clear();
    // Waits until at least `count` messages arrived or the time is up.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<AppMessage> messages_;
};

}  // namespace recovery
