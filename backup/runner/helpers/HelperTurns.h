#pragma once

// The turns a run's helper threads take while they work. The helpers that
// read folders ahead of the scan and those that copy files ahead of it share
// them, so together they never keep more threads busy than the run's helper
// count allows beside the scan itself.

#include <memory>
#include <mutex>
#include <semaphore>

using THelperTurns = std::counting_semaphore<>;

class THelperQueue;

// The helpers of a run: how many threads a pool of the run may start, the
// turns they all share, and the run's one queue of helper work (none
// without helpers).
struct THelpers {
    int threads = 0;
    std::shared_ptr<THelperTurns> turns;
    std::shared_ptr<THelperQueue> queue;

    // `count` threads per pool, as many turns for them all.
    static THelpers Of(int count);
};

// Takes a turn for a helper that has found work under `lock`: at once when
// one is free, else with the lock let go while it waits (the caller must
// look for its work again then). True when it got the turn without waiting.
inline bool TakeHelperTurn(THelperTurns& turns, std::unique_lock<std::mutex>& lock)
{
    if (turns.try_acquire()) return true;
    lock.unlock();
    turns.acquire();
    lock.lock();
    return false;
}
