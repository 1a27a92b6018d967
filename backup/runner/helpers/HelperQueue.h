#pragma once

// The run's one queue of helper work. The run's thread posts jobs; helper
// threads of the run, started at the first job, do them while each holds
// one of the run's shared turns. A job holds what it works through (a
// destination root, say) by shared ownership, so that the run may replace
// or let go its own handles meanwhile; the queue lets the job and all it
// holds go once it is done, before its poster hears so.
//
// Every job has an owner (the object that posted it): an owner waits for
// its own jobs only, and must do so before it goes (Finish). A job that
// throws, on a helper or on the poster's thread, is done all the same; the
// first exception its owner's jobs threw is kept for the owner's Finish.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "backup/runner/helpers/HelperThreads.h"
#include "backup/runner/helpers/HelperTurns.h"

class THelperQueue {
public:
    // `helper` is true on a helper thread, false where the poster does the
    // job itself.
    using TJob = std::function<void(bool helper)>;

    // Up to `threads` helpers, each working only while it holds one of `turns` (if any).
    THelperQueue(int threads, std::shared_ptr<THelperTurns> turns);
    // Ends the helpers; every owner has finished its jobs by now.
    ~THelperQueue();
    THelperQueue(const THelperQueue&) = delete;
    THelperQueue& operator=(const THelperQueue&) = delete;

    // Posts the owner's job. Without a helper to be had the caller does it
    // at once; while too many jobs wait, the caller does the owner's oldest
    // waiting ones itself.
    void Post(const void* owner, TJob job);
    // Does the owner's jobs no helper has taken on the calling thread, then
    // waits until those under way are done. Throws the first exception one
    // of them threw, wherever it ran (once: the next Finish starts afresh).
    void Finish(const void* owner);
    // The same for an owner that goes and cannot throw (a destructor): what
    // its jobs threw is let go with it.
    void FinishQuietly(const void* owner) noexcept;
    // The helpers it may start.
    int Threads() const { return threads_; }
    // Whether posted jobs wait for a helper: a job that only looks for
    // work of its own had better end then.
    bool Waiting();

private:
    struct TPosted {
        const void* owner = nullptr;
        TJob job;
    };
    // An owner's jobs posted and not done, and the first exception they threw.
    struct TOwed {
        std::size_t pending = 0;
        std::exception_ptr failure;
    };
    static constexpr std::size_t kWaiting = 32;  // then the poster does one itself

    // A helper's work: jobs, until the queue ends.
    void Help();
    // Does the owner's first waiting job here (any owner's when null), with
    // the lock let go meanwhile; false when there is none. What the job
    // throws is kept for its owner.
    bool DoFirst(std::unique_lock<std::mutex>& lock, const void* owner, bool helper);
    // Does and waits for the owner's jobs; what they threw, forgotten here.
    std::exception_ptr Settle(const void* owner);

    const int threads_;
    const std::shared_ptr<THelperTurns> turns_;
    std::mutex mutex_;
    std::condition_variable posted_;  // helpers: a job waits, or the end
    std::condition_variable done_;    // owners: a job of theirs is done
    std::deque<TPosted> waiting_;
    std::map<const void*, TOwed> owed_;  // by owner, while it has jobs or a failure
    bool ending_ = false;
    bool noHelpers_ = false;                    // none could be started
    std::unique_ptr<THelperThreads> helpers_;  // started at the first job; last
};
