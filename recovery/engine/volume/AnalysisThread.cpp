/*
 * Runs one body at a time on a thread of its own and lets other threads wait for its end, with or
 * without a time limit. Start joins the previous thread and gives the new one a Done record that
 * both sides share. Running and WaitFor look at that record instead of the thread, so they work
 * even while another caller is joining it.
 */
#include "recovery/engine/volume/AnalysisThread.h"

#include <system_error>

namespace recovery {

AnalysisThread::~AnalysisThread()
{
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

bool AnalysisThread::Start(std::function<void()> body)
{
    Join();
    auto done = std::make_shared<Done>();
    done->done = false;
    std::lock_guard lock(mutex_);
    try {
        thread_ = std::thread([done, body = std::move(body)]() mutable {
            body();
            // The body's captures (its volume) go before the end is announced.
            body = nullptr;
            std::lock_guard doneLock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        });
    } catch (const std::system_error&) {
        // done_ still points to the previous, finished record, so Running stays false after a
        // failed start.
        return false;
    }
    id_ = thread_.get_id();
    done_ = std::move(done);
    return true;
}

void AnalysisThread::Join()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
        // Moved out under the lock and joined without it, so that other callers are not blocked
        // for the length of the run.
        thread = std::move(thread_);
    }
    std::thread::id ended = thread.get_id();
    thread.join();
    // A later thread may get the same identifier.
    id_.compare_exchange_strong(ended, std::thread::id{});
}

bool AnalysisThread::Running() const
{
    return !WaitFor(std::chrono::milliseconds(0));
}

bool AnalysisThread::WaitFor(std::chrono::milliseconds timeout) const
{
    std::shared_ptr<Done> done;
    {
        std::lock_guard lock(mutex_);
        done = done_;
    }
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, timeout, [&] { return done->done; });
}

bool AnalysisThread::IsCurrent() const
{
    return id_.load() == std::this_thread::get_id();
}

}  // namespace recovery
