/*
 * Runs queued jobs in order on one worker thread, with mutex_ guarding the queue and both flags.
 */
#include "backup/runner/log/MailQueue.h"

#include <utility>

void TMailQueue::Push(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // The thread starts with the first job; a queue never used has none to join.
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    wake_.notify_all();
}

void TMailQueue::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

TMailQueue::~TMailQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Sends in order; at the end what was queued still goes out.
void TMailQueue::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The queue may be empty while its last job still runs; this keeps WaitUntilIdle waiting.
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}
