// The helpers' side of TCopyAhead: what a job finds to do (links first,
// then copies within the limits), and the copies and links it makes, with
// the lock let go meanwhile. The scan's side is in CopyAhead.cpp.

#include "backup/runner/helpers/CopyAhead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <utility>
#include <sys/stat.h>

#include "backup/runner/helpers/BriefLock.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;

std::size_t TCopyAhead::Claimable() const
{
    if (refused_ || held_ >= limits_.files) return End();
    const std::size_t end = std::min(End(), cursor_ + limits_.files);
    for (std::size_t i = std::max(next_, base_); i < end; ++i) {
        const Slot& slot = slots_[i - base_];
        if (slot.state != State::Waiting) continue;
        // Nowhere to make it yet: the scan opens the folder, or copies it itself.
        if (!slot.batch->folder && (!early_ || slot.batch->noEarly)) continue;
        if (held_ > 0 && heldBytes_ + slot.file.size > limits_.bytes) return End();
        return i;
    }
    return End();
}

std::size_t TCopyAhead::Linkable() const
{
    // Copies made before their folder was: in folders after the scan's own,
    // where no link of the scan's waits on theirs.
    const std::size_t reach = std::min(End(), cursor_ + limits_.files);
    std::size_t start = base_;
    for (std::size_t b = 0; b < batches_.size() && start < reach; start = batches_[b++]->end) {
        const Batch& batch = *batches_[b];
        if (!batch.linksAhead) continue;
        // In the scan's own folder only a little ahead of it, so that it
        // seldom waits for a link (or links beside one in that folder).
        const std::size_t from = b == 0 && entered_ ? cursor_ + kLinkDistance : cursor_;
        for (std::size_t i = std::max(start, from); i < std::min(batch.end, reach); ++i) {
            const Slot& slot = slots_[i - base_];
            if (slot.state == State::Ready && !slot.nameTaken) return i;
        }
    }
    return End();
}

bool TCopyAhead::FindWork(std::size_t& i, bool& link) const
{
    // Links first: the scan comes to those sooner.
    i = Linkable();
    link = i < End();
    if (!link) i = Claimable();
    return i < End() || !toClose_.empty();
}

std::size_t TCopyAhead::ToPost()
{
    if (!queue_ || stopping_ || idle_ > 0 || posted_ + working_ >= static_cast<std::size_t>(queue_->Threads()))
        return 0;
    std::size_t i = 0;
    bool link = false;
    if (!FindWork(i, link)) return 0;
    ++posted_;
    return 1;
}

void TCopyAhead::Post(std::size_t jobs)
{
    for (; jobs > 0; --jobs) queue_->Post(this, [this](bool helper) { Help(helper); });
}

void TCopyAhead::Help(bool helper)
{
    // Out of work, a job looks again every little while; only after a longer
    // while with nothing to do, or once other jobs wait for its thread, it ends.
    constexpr auto kLook = std::chrono::microseconds(250);
    constexpr auto kBusyFor = std::chrono::milliseconds(20);
    std::unique_lock lock(mutex_);
    --posted_;
    // Left for the scan: it copies what nobody has made.
    if (!helper) return;
    ++working_;
    std::chrono::microseconds idleFor{0};
    for (;;) {
        std::size_t i = 0;
        bool link = false;
        const auto found = [&] { return stopping_ || FindWork(i, link); };
        if (!found()) {
            if (idleFor >= kBusyFor || queue_->Waiting()) break;
            ++idle_;
            const bool woken = work_.wait_for(lock, kLook, found);
            --idle_;
            idleFor = woken ? std::chrono::microseconds{0} : idleFor + kLook;
            continue;
        }
        idleFor = std::chrono::microseconds{0};
        if (stopping_) break;
        // More than this job can do at once: another beside it.
        if (const std::size_t posting = ToPost()) {
            lock.unlock();
            Post(posting);
            lock.lock();
            if (!found() || stopping_) continue;
        }
        if (!toClose_.empty()) {
            std::vector<platform::UniqueFd> closing = std::move(toClose_);
            toClose_.clear();
            lock.unlock();
            closing.clear();
            lock.lock();
            continue;
        }
        if (link)
            Link(i, lock);
        else
            Copy(i, lock);
    }
    --working_;
}

void TCopyAhead::WakeHelpers()
{
    work_.notify_all();
}

void TCopyAhead::Copy(std::size_t i, std::unique_lock<std::mutex>& lock)
{
    Slot& claimed = At(i);
    claimed.state = State::Copying;
    next_ = i + 1;
    ++held_;
    const std::int64_t size = claimed.file.size;
    heldBytes_ += size;
    const std::uint64_t generation = generation_;
    Batch& batch = *claimed.batch;
    std::shared_ptr<const platform::UniqueFd> folder = batch.folder ? batch.folder : batch.early;
    const bool linksAhead = batch.linksAhead;
    const bool opens = !folder;
    const std::string destinationFolder = opens ? batch.destination : std::string();
    const std::string name = StoredName(claimed.file);
    const std::string source = batch.source + claimed.file.name;
    lock.unlock();

    // The first copy for a folder nobody has opened finds where it goes.
    if (opens) folder = std::make_shared<const platform::UniqueFd>(early_(destinationFolder));
    platform::UniqueFd copy;
    TFileFacts before;
    int result = files::kCopyCancelled;
    if (!*folder)
        result = ENOENT;  // back to waiting, below
    else if (hold_)
        hold_();
    if (*folder && !cancel_.load()) {
        files::CopyOptions options;
        options.cancel = &cancel_;
        // A copy the scan has let go stops at its next block: its room
        // on the drive is given back at once.
        options.progress = [this, generation, i](std::int64_t, std::int64_t) {
            if (hold_) hold_();
            return generation == live_.load(std::memory_order_relaxed)
                   && i >= liveBase_.load(std::memory_order_relaxed);
        };
        before = GetFileFacts(source);
        try {
            result = make_(source, folder->get(), options, copy);
        } catch (...) {
            // A maker that throws fails the copy like any other error: the
            // scan stores the file itself and tells what goes wrong then.
            copy.reset();
            result = EIO;
        }
    }
    // Into a folder made ahead: in place at once, and closed here.
    bool linked = false, nameTaken = false;
    struct stat made {};
    if (result == 0 && linksAhead && !cancel_.load()) {
        linked = ::fstat(copy.get(), &made) == 0 && files::linkFlushedCopy(copy, folder->get(), name) == 0;
        if (linked)
            copy.reset();
        else
            nameTaken = true;
    }

    LockBriefly(lock);
    const auto letGo = [&] {
        lock.unlock();
        copy.reset();
        LockBriefly(lock);
    };
    if (generation != generation_) {
        // Everything was dropped meanwhile: the copy goes unseen.
        if (linked) Unlink(folder->get(), name, made.st_dev, made.st_ino);
        letGo();
        return;
    }
    --held_;
    heldBytes_ -= size;
    if (i < base_) {
        // The scan has passed the folder (or left it, stopping).
        if (linked && cancel_.load()) Unlink(folder->get(), name, made.st_dev, made.st_ino);
        letGo();
        WakeHelpers();
        return;
    }
    Slot& slot = At(i);
    if (opens && !*folder) {
        // Nowhere to copy it before the scan has the folder open.
        slot.batch->noEarly = true;
        if (slot.state == State::Copying) slot.state = State::Waiting;
        next_ = std::min(next_, i);
        if (scanWaits_) ready_.notify_one();
        return;
    }
    if (opens && !slot.batch->early) slot.batch->early = folder;
    if (linked) {
        // In place: nothing held for it any more; passed over, it stays.
        if (slot.state == State::Copying) {
            slot.state = State::Linked;
            slot.device = made.st_dev;
            slot.inode = made.st_ino;
            slot.source = before;
        }
    } else if (result == 0 && slot.state == State::Copying) {
        slot.source = before;
        slot.copy = std::move(copy);
        slot.state = State::Ready;
        slot.nameTaken = nameTaken;
        ++held_;
        heldBytes_ += size;
    } else {
        if (slot.state == State::Copying) slot.state = State::Failed;
        // No unnamed files there: the scan copies everything itself.
        if (result == EOPNOTSUPP) refused_ = true;
        WakeHelpers();
    }
    if (scanWaits_) ready_.notify_one();
    if (copy) letGo();
}

void TCopyAhead::Link(std::size_t i, std::unique_lock<std::mutex>& lock)
{
    Slot& claimed = At(i);
    claimed.state = State::Linking;
    const std::uint64_t generation = generation_;
    const std::shared_ptr<const platform::UniqueFd> folder = claimed.batch->folder;
    const std::string name = StoredName(claimed.file);
    const std::int64_t size = claimed.file.size;
    platform::UniqueFd copy = std::move(claimed.copy);
    lock.unlock();

    if (hold_) hold_();
    struct stat made {};
    const bool linked = !cancel_.load() && ::fstat(copy.get(), &made) == 0
                        && files::linkFlushedCopy(copy, folder->get(), name) == 0;
    if (linked) copy.reset();

    LockBriefly(lock);
    const auto letGo = [&] {
        lock.unlock();
        copy.reset();
        LockBriefly(lock);
    };
    // Everything dropped meanwhile: nothing is held any more.
    if (generation != generation_) {
        if (linked) Unlink(folder->get(), name, made.st_dev, made.st_ino);
        return letGo();
    }
    --held_;
    heldBytes_ -= size;
    // Passed over meanwhile: a copy in place stays (unless the run stops),
    // one not is let go.
    if (i < base_ || At(i).state != State::Linking) {
        if (linked && cancel_.load()) Unlink(folder->get(), name, made.st_dev, made.st_ino);
        return letGo();
    }
    Slot& slot = At(i);
    if (linked) {
        slot.state = State::Linked;
        slot.device = made.st_dev;
        slot.inode = made.st_ino;
    } else {
        // Its name taken meanwhile, say: the scan sees to it.
        slot.copy = std::move(copy);
        slot.state = State::Ready;
        slot.nameTaken = true;
        ++held_;
        heldBytes_ += size;
    }
    if (scanWaits_) ready_.notify_one();
}
