/*
 * Runs posted jobs on helper threads and on the threads that post or settle them. Post puts a job
 * in waiting_ and counts it in owed_; DoFirst takes one out, runs it unlocked and lowers the
 * count; Settle does the owner's waiting jobs and sleeps until that count is zero. One mutex
 * guards this state, posted_ wakes helpers and done_ wakes owners.
 */
#include "backup/runner/helpers/HelperQueue.h"

#include <algorithm>
#include <system_error>
#include <utility>

THelpers THelpers::Of(int count)
{
    THelpers helpers{count, count > 0 ? std::make_shared<THelperTurns>(count) : nullptr, nullptr};
    if (count > 0) helpers.queue = std::make_shared<THelperQueue>(count, helpers.turns);
    return helpers;
}

THelperQueue::THelperQueue(int threads, std::shared_ptr<THelperTurns> turns)
    : threads_(threads), turns_(std::move(turns))
{
}

THelperQueue::~THelperQueue()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    posted_.notify_all();
    // Joined without the lock, which the helpers need to see ending_ and return.
    helpers_.reset();
}

// With helpers running, a 33rd waiting job has the poster run its own oldest ones until 32 wait or
// none of its own is left.
void THelperQueue::Post(const void* owner, TJob job)
{
    std::unique_lock lock(mutex_);
    waiting_.push_back({owner, std::move(job)});
    ++owed_[owner].pending;
    if (!helpers_ && !noHelpers_ && threads_ > 0) {
        try {
            helpers_ = std::make_unique<THelperThreads>(threads_, [this] { Help(); });
        } catch (const std::system_error&) {
            // No thread to be had: the posters do their jobs themselves.
            noHelpers_ = true;
        }
    }
    posted_.notify_one();
    // The helpers cannot keep up: the poster does one itself meanwhile.
    while (waiting_.size() > (helpers_ ? kWaiting : 0) && DoFirst(lock, owner, false)) {
    }
}

bool THelperQueue::Waiting()
{
    std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

void THelperQueue::Finish(const void* owner)
{
    if (const std::exception_ptr failure = Settle(owner)) std::rethrow_exception(failure);
}

void THelperQueue::FinishQuietly(const void* owner) noexcept
{
    Settle(owner);
}

std::exception_ptr THelperQueue::Settle(const void* owner)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto it = owed_.find(owner);
        if (it == owed_.end()) return nullptr;
        if (it->second.pending == 0) {
            std::exception_ptr failure = std::move(it->second.failure);
            owed_.erase(it);
            return failure;
        }
        // When DoFirst finds nothing it has kept the lock throughout, so no job can end unheard
        // between that look and the wait.
        if (!DoFirst(lock, owner, false)) done_.wait(lock);
    }
}

bool THelperQueue::DoFirst(std::unique_lock<std::mutex>& lock, const void* owner, bool helper)
{
    const auto first = owner ? std::find_if(waiting_.begin(), waiting_.end(),
                                            [owner](const TPosted& posted) { return posted.owner == owner; })
                             : waiting_.begin();
    if (first == waiting_.end()) return false;
    TPosted posted = std::move(*first);
    waiting_.erase(first);
    lock.unlock();
    std::exception_ptr failure;
    {
        // The owner hears the job is done however it ends; what the job
        // held goes before that.
        const TJob job = std::move(posted.job);
        try {
            job(helper);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    lock.lock();
    // The entry is still there: Settle erases it only at zero pending, and this job counts until
    // the next line.
    TOwed& owed = owed_[posted.owner];
    --owed.pending;
    if (failure && !owed.failure) owed.failure = std::move(failure);
    done_.notify_all();
    return true;
}

void THelperQueue::Help()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        posted_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        // The end alone does not stop a helper: jobs still waiting are done first.
        if (waiting_.empty()) return;
        // Waited for a turn: the posters may have done the job meanwhile.
        if (turns_ && !TakeHelperTurn(*turns_, lock) && waiting_.empty()) {
            // Given back before sleeping again, or an idle helper would keep the turn from the
            // others.
            turns_->release();
            continue;
        }
        DoFirst(lock, nullptr, true);
        if (turns_) turns_->release();
    }
}
