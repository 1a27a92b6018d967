/*
 * Stores posted messages under one mutex, so that tests can copy, filter, clear or await them
 * while other threads post.
 */
#include "recovery/engine/common/RecordingMessageTarget.h"

namespace recovery {

void RecordingMessageTarget::Post(AppMessage message)
{
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // All waiters wake, since each may be waiting for a different count.
    arrived_.notify_all();
}

std::vector<AppMessage> RecordingMessageTarget::Messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<AppMessage> RecordingMessageTarget::MessagesWithId(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    std::vector<AppMessage> out;
    for (const auto& m : messages_)
        if (m.id == id) out.push_back(m);
    return out;
}

void RecordingMessageTarget::Clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

bool RecordingMessageTarget::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Messages stored before the call count too, those removed by Clear no longer do; false means
    // the count was still short at the timeout.
    return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

}  // namespace recovery
