/*
 * Holds callers in Wait while a gate is closed, with one mutex guarding both flags. Nothing here
 * takes a release back, so once released the gate stays passable whatever Close does later.
 */
#include "backup/runner/TaskThreadPause.h"

void TPauseGate::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void TPauseGate::Open()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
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
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_ || released_; });
}

bool TPauseGate::SleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    // True as soon as the gate is released, false once the time has run out; Open wakes the
    // sleeper too, but it sleeps on.
    return changed_.wait_for(lock, duration, [this] { return released_; });
}
