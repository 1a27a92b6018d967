/*
 * Runs one body on a chain of threads, each starting the next until the wanted number is reached
 * or Join ends the chain.
 */
#include "backup/runner/helpers/HelperThreads.h"

#include <algorithm>
#include <system_error>

THelperThreads::THelperThreads(int count, std::function<void()> body)
    : body_(std::move(body)), wanted_(static_cast<std::size_t>(std::max(1, count)))
{
    StartNext();
}

void THelperThreads::StartNext()
{
    std::lock_guard lock(mutex_);
    if (ended_ || threads_.size() >= wanted_) return;
    threads_.emplace_back([this] {
        try {
            StartNext();
        } catch (const std::system_error&) {
            // No thread to be had: those there are do the work.
        }
        body_();
    });
}

void THelperThreads::Join()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        threads.swap(threads_);
    }
    // Joined outside the lock: a thread just started may still need it in StartNext, where it then
    // finds ended_ set.
    for (std::thread& thread : threads) thread.join();
}
