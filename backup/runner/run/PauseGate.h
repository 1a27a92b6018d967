#pragma once

// Where a worker holds while its run is paused. A thread cannot be
// suspended from outside here, so the worker stops at the gate by itself
// wherever it looks at its stop flag, also between the blocks of a copy.
// Stopping the run opens the gate for good, so a paused run can be stopped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class TPauseGate {
public:
    void Close();
    void Open();
    bool IsClosed() const;

    // Opens the gate for good and wakes every wait and sleep: the run stops.
    void Release();
    bool IsReleased() const;

    // Returns when the gate is open or released.
    void Wait();
    // Sleeps up to the duration; true when woken early because of Release.
    bool SleepFor(std::chrono::milliseconds duration);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool released_ = false;
    std::atomic<bool> passable_{true};  // !closed_ || released_
};
