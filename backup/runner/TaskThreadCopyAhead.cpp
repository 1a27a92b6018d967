#include "backup/runner/TaskThreadCopyAhead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "backup/runner/BriefLock.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;

TCopyAhead::TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold, Limits limits,
                       std::shared_ptr<THelperTurns> turns)
    : cancel_(cancel), hold_(std::move(hold)), limits_(limits), turns_(std::move(turns)),
      // Spinning only where the helpers and the scan each have a core to spare.
      spins_(helpers > 0 && std::thread::hardware_concurrency() >= static_cast<unsigned>(helpers) + 2),
      helpers_(helpers, [this] { Help(); })
{
}

TCopyAhead::~TCopyAhead()
{
    std::vector<platform::UniqueFd> closed;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        Clear(closed);
    }
    WakeHelpers();
    helpers_.Join();
}

void TCopyAhead::Enter(std::string sourceFolder, std::string destinationFolder, std::vector<File> files)
{
    std::vector<platform::UniqueFd> closed;
    {
        std::lock_guard lock(mutex_);
        Clear(closed);
        sourceFolder_ = std::move(sourceFolder);
        slots_.reserve(files.size());
        for (const File& file : files) slots_.push_back(Slot{file, State::Waiting, {}});
    }
    destinationFolder_ = std::move(destinationFolder);
    started_ = false;
}

void TCopyAhead::Start(platform::UniqueFd folder)
{
    started_ = true;
    if (!folder) return;
    {
        std::lock_guard lock(mutex_);
        folder_ = std::make_shared<const platform::UniqueFd>(std::move(folder));
    }
    WakeHelpers();
}

bool TCopyAhead::Drop()
{
    std::vector<platform::UniqueFd> closed;
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = Clear(closed);
    }
    destinationFolder_.clear();
    started_ = false;
    return held;
}

bool TCopyAhead::Clear(std::vector<platform::UniqueFd>& closed)
{
    const bool held = held_ > 0;
    current_.store(++generation_, std::memory_order_relaxed);
    for (Slot& slot : slots_)
        if (slot.copy) closed.push_back(std::move(slot.copy));
    slots_.clear();
    sourceFolder_.clear();
    folder_.reset();
    next_ = cursor_ = held_ = 0;
    heldBytes_ = 0;
    return held;
}

namespace {

// folder + name == path, without putting them together.
bool IsIn(std::string_view path, std::string_view folder, std::string_view name)
{
    return path.size() == folder.size() + name.size() && path.starts_with(folder) && path.ends_with(name);
}

}  // namespace

std::optional<TCopyAhead::Made> TCopyAhead::Take(std::string_view source, std::string_view destination)
{
    std::vector<platform::UniqueFd> closed;
    std::optional<Made> made;
    bool wake = false;
    {
        std::unique_lock lock = LockBriefly(mutex_);
        const auto found = std::find_if(slots_.begin() + static_cast<std::ptrdiff_t>(cursor_), slots_.end(),
                                        [&](const Slot& slot) {
                                            return IsIn(source, sourceFolder_, slot.file.name)
                                                   && IsIn(destination, destinationFolder_, slot.file.name);
                                        });
        if (found == slots_.end()) return std::nullopt;
        // What the scan passed over is not stored by it: not copied any more,
        // and what was made of it is let go. A helper still copying one
        // finds it taken when it is done.
        for (auto passed = slots_.begin() + static_cast<std::ptrdiff_t>(cursor_); passed != found; ++passed) {
            if (passed->state == State::Ready) {
                closed.push_back(std::move(passed->copy));
                --held_;
                heldBytes_ -= passed->file.size;
            }
            if (passed->state != State::Failed) passed->state = State::Taken;
        }
        cursor_ = static_cast<std::size_t>(found - slots_.begin()) + 1;
        Slot& slot = *found;
        if (slot.state == State::Copying) {
            scanWaits_ = true;
            // While a helper copies it, the scan copies a later file nobody
            // has started rather than sleep.
            while (slot.state == State::Copying) {
                if (const std::size_t later = Claimable(); later < slots_.size()) {
                    Copy(later, lock);
                    continue;
                }
                ready_.wait(lock, [&] { return slot.state != State::Copying || Claimable() < slots_.size(); });
            }
            scanWaits_ = false;
        }
        if (slot.state == State::Ready) {
            made = Made{std::move(slot.copy), folder_->get()};
            --held_;
            heldBytes_ -= slot.file.size;
        }
        slot.state = State::Taken;
        // Helpers that stopped at the limit go on once half of it is free
        // again: woken in a batch, not once per file.
        wake = idle_ > 0 && held_ <= limits_.files / 2 && Claimable() < slots_.size();
    }
    if (wake) WakeHelpers();
    return made;
}

std::size_t TCopyAhead::Claimable() const
{
    if (!folder_ || held_ >= limits_.files) return slots_.size();
    std::size_t i = next_;
    while (i < slots_.size() && slots_[i].state != State::Waiting) ++i;
    if (i >= slots_.size() || i >= cursor_ + limits_.files) return slots_.size();
    if (held_ > 0 && heldBytes_ + slots_[i].file.size > limits_.bytes) return slots_.size();
    return i;
}

void TCopyAhead::Help()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        std::size_t i = 0;
        const auto found = [&] {
            if (stopping_) return true;
            i = Claimable();
            return i < slots_.size();
        };
        if (spins_ && !found()) AwaitWorkBriefly(lock);
        ++idle_;
        work_.wait(lock, found);
        --idle_;
        if (stopping_) return;
        // Waited for a turn: what was found may have been taken meanwhile.
        if (turns_ && !TakeHelperTurn(*turns_, lock) && (!found() || stopping_)) {
            turns_->release();
            continue;
        }
        Copy(i, lock, [this] {
            if (turns_) turns_->release();
        });
    }
}

void TCopyAhead::WakeHelpers()
{
    // Seen at once by helpers that wait without sleeping.
    posted_.fetch_add(1, std::memory_order_release);
    work_.notify_all();
}

void TCopyAhead::AwaitWorkBriefly(std::unique_lock<std::mutex>& lock)
{
    // The scan enters the next folder a few hundred microseconds after the
    // helpers ran out of files in the last one; a helper that slept would
    // need tens of microseconds to run again, and the scan's wake-up call
    // as long.
    constexpr auto kSpinFor = std::chrono::microseconds(300);
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    const std::uint64_t seen = posted_.load(std::memory_order_acquire);
    lock.unlock();
    for (unsigned n = 1; posted_.load(std::memory_order_acquire) == seen; ++n) {
        SpinPause();
        if (n % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    LockBriefly(lock);
}

void TCopyAhead::Copy(std::size_t i, std::unique_lock<std::mutex>& lock, const std::function<void()>& after)
{
    Slot& claimed = slots_[i];
    claimed.state = State::Copying;
    next_ = i + 1;
    ++held_;
    heldBytes_ += claimed.file.size;
    const std::uint64_t generation = generation_;
    const std::shared_ptr<const platform::UniqueFd> folder = folder_;
    const std::string source = sourceFolder_ + std::string(claimed.file.name);
    lock.unlock();

    platform::UniqueFd copy;
    int result = files::kCopyCancelled;
    if (hold_) hold_();
    if (!cancel_.load()) {
        files::CopyOptions options;
        options.cancel = &cancel_;
        // A copy the scan has let go stops at its next block: its room
        // on the drive is given back at once.
        options.progress = [this, generation](std::int64_t, std::int64_t) {
            if (hold_) hold_();
            return generation == current_.load(std::memory_order_relaxed);
        };
        result = files::copyToUnnamedFile(source, folder->get(), options, copy);
    }
    if (after) after();

    LockBriefly(lock);
    if (generation != generation_) {
        // The scan has left the folder: the copy goes unseen.
        lock.unlock();
        copy.reset();
        LockBriefly(lock);
        return;
    }
    Slot& slot = slots_[i];
    if (result == 0 && slot.state == State::Copying) {
        slot.copy = std::move(copy);
        slot.state = State::Ready;
    } else {
        if (slot.state == State::Copying) slot.state = State::Failed;
        --held_;
        heldBytes_ -= slot.file.size;
        // No unnamed files there: the scan copies the rest of the folder.
        if (result == EOPNOTSUPP) next_ = slots_.size();
        WakeHelpers();
    }
    if (scanWaits_) ready_.notify_one();
    if (copy) {
        lock.unlock();
        copy.reset();
        LockBriefly(lock);
    }
}
