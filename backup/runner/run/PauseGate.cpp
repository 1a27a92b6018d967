#include "backup/runner/run/PauseGate.h"

void TPauseGate::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    passable_.store(released_, std::memory_order_release);
}

void TPauseGate::Open()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        passable_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool TPauseGate::IsClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_ && !released_;
}

void TPauseGate::Release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        passable_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool TPauseGate::IsReleased() const
{
    std::lock_guard lock(mutex_);
    return released_;
}

void TPauseGate::Wait()
{
    // Asked between every two blocks of every copy, by the scan and its
    // helpers at once: an open gate is passed without taking the lock.
    if (passable_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_ || released_; });
}

bool TPauseGate::SleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return released_; });
}
