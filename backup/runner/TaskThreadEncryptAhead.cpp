/*
 * Encrypts files on helper threads before the scan asks for them. Add queues a folder's files,
 * Help claims the next slot and encrypts it, and Take gives the scan the prepared file's name, or
 * nothing when there is none. Slots are numbered on without a break: base_ is the number of the
 * first one still queued and cursor_ the first the scan has not reached. mutex_ guards the slots
 * and the amounts held, and is let go while a file is encrypted. EncryptingAhead stands apart and
 * wraps an encryptor as a function that fills an unnamed file.
 */
#include "backup/runner/TaskThreadEncryptAhead.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/runner/TaskThreadCrypt.h"

// The function keeps a reference, so the encryptor has to outlive it. `made` is set only once
// encrypting and flushing have both succeeded; otherwise it stays empty and the result is not 0,
// with EIO where the encryptor just answers false.
TMakeAhead EncryptingAhead(TCustomEncryptor& encryptor)
{
    return [&encryptor](const std::string& source, int folder, const platform::files::CopyOptions& options,
                        platform::UniqueFd& made) {
        made.reset();
        platform::UniqueFd out;
        if (const int refused = platform::files::makeUnnamedFile(folder, out)) return refused;
        // Asked between chunks: holds while paused, ends once not wanted.
        const auto keepGoing = [&] {
            return !(options.cancel && options.cancel->load()) && (!options.progress || options.progress(0, 0));
        };
        if (!encryptor.EncryptAheadInto(source, out.get(), keepGoing)) return EIO;
        if (const int failed = platform::files::flushUnnamedFile(out)) return failed;
        made = std::move(out);
        return 0;
    };
}

std::unique_ptr<TEncryptAhead> TEncryptAhead::Start(TCustomEncryptor& encryptor, const std::string& folder,
                                                    int helpers, const std::atomic<bool>& cancel,
                                                    std::function<void()> hold, std::shared_ptr<THelperTurns> turns,
                                                    Limits limits)
{
    // mkdir also fails when the folder exists, so the destructor, which removes the whole folder,
    // never deletes one that was there before.
    if (helpers < 1 || folder.empty() || ::mkdir(folder.c_str(), 0700) != 0) return nullptr;
    std::string own = folder;
    if (!own.ends_with('/')) own += '/';
    return std::unique_ptr<TEncryptAhead>(
        new TEncryptAhead(encryptor, std::move(own), helpers, cancel, std::move(hold), std::move(turns), limits));
}

// With a file limit of 0 Claimable would never offer a slot, hence at least 1. The byte limit
// counts per helper: 100 bytes and 4 helpers give 400.
TEncryptAhead::TEncryptAhead(TCustomEncryptor& encryptor, std::string folder, int helpers,
                             const std::atomic<bool>& cancel, std::function<void()> hold,
                             std::shared_ptr<THelperTurns> turns, Limits limits)
    : encryptor_(encryptor), folder_(std::move(folder)), cancel_(cancel), hold_(std::move(hold)),
      turns_(std::move(turns)), maxFiles_(std::max<std::size_t>(limits.files, 1)),
      maxBytes_(limits.bytes * helpers), helpers_(helpers, [this] { Help(); })
{
}

TEncryptAhead::~TEncryptAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // Joined before the folder is removed, since a helper finishes the file it is at before it
    // sees stopping_.
    helpers_.Join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TEncryptAhead::Add(const std::string& sourceFolder, std::vector<File> files)
{
    {
        std::lock_guard lock(mutex_);
        // A folder is queued once; one without files counts as added too.
        if (!added_.insert(sourceFolder).second || files.empty()) return;
        for (File& file : files) slots_.push_back({std::move(file)});
    }
    work_.notify_all();
}

std::optional<std::string> TEncryptAhead::Take(const std::string& source)
{
    std::vector<std::string> dropped;
    std::optional<std::string> prepared;
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        std::size_t found = std::max(cursor_, base_);
        while (found < End() && At(found).file.source != source) ++found;
        // Nothing has moved yet, so asking for a file that is not queued costs no prepared one.
        if (found == End()) return std::nullopt;
        // Passed over: not stored by the scan, so nothing made of it is kept.
        // A helper still at one throws its file away when it is done.
        for (std::size_t passed = std::max(cursor_, base_); passed < found; ++passed) {
            Slot& slot = At(passed);
            if (slot.state == State::Ready) {
                dropped.push_back(PreparedName(passed));
                --held_;
                heldBytes_ -= slot.file.size;
            }
            slot.state = State::Taken;
        }
        // Moved before the wait, as helpers claim nothing below cursor_. A slot still Waiting is
        // thus left to the caller, while one in work is waited for.
        cursor_ = found + 1;
        ready_.wait(lock, [&] { return At(found).state != State::Working; });
        Slot& slot = At(found);
        if (slot.state == State::Ready) {
            prepared = PreparedName(found);
            --held_;
            heldBytes_ -= slot.file.size;
        }
        slot.state = State::Taken;
        // Slots before the cursor are done with; a helper at one finds it gone.
        while (base_ < cursor_) {
            slots_.pop_front();
            ++base_;
        }
        // Helpers that wait for room are woken once half of it is free, not
        // at every file: a wake-up costs the scan more than a small file.
        wake = waiting_ > 0 && held_ <= maxFiles_ / 2 && heldBytes_ <= maxBytes_ / 2;
    }
    if (wake) work_.notify_all();
    for (const std::string& name : dropped) ::unlink(name.c_str());
    return prepared;
}

std::size_t TEncryptAhead::Claimable() const
{
    if (held_ >= maxFiles_) return End();
    // Failed slots are not held, so the distance from the cursor is limited as well.
    const std::size_t end = std::min(End(), cursor_ + maxFiles_);
    for (std::size_t i = std::max({next_, base_, cursor_}); i < end; ++i) {
        const Slot& slot = slots_[i - base_];
        if (slot.state != State::Waiting) continue;
        // With maxBytes_ 100 and 80 held, a file of 30 has to wait, and smaller ones behind it are
        // not tried. With nothing held, a file of 300 goes alone; otherwise it could never be
        // claimed.
        if (held_ > 0 && heldBytes_ + slot.file.size > maxBytes_) return End();
        return i;
    }
    return End();
}

void TEncryptAhead::Help()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        std::size_t i = End();
        const auto found = [&] {
            i = Claimable();
            return stopping_ || i < End();
        };
        if (!found()) {
            ++waiting_;
            work_.wait(lock, found);
            --waiting_;
        }
        if (stopping_) return;
        // Waited for a turn: what was found may have been taken meanwhile.
        if (turns_ && !TakeHelperTurn(*turns_, lock) && (!found() || stopping_)) {
            turns_->release();
            continue;
        }
        Slot& claimed = At(i);
        claimed.state = State::Working;
        next_ = i + 1;
        ++held_;
        const std::int64_t size = claimed.file.size;
        heldBytes_ += size;
        // Copied, because Take may remove the slot while the lock is let go.
        const std::string source = claimed.file.source;
        const std::string prepared = PreparedName(i);
        lock.unlock();

        if (hold_) hold_();
        const bool made = !cancel_.load() && encryptor_.EncryptAhead(source, prepared);
        if (turns_) turns_->release();

        lock.lock();
        // A number below base_ has no slot any more and must not reach At. With base_ 6, a helper
        // back from slot 4 only returns its share of the limits and deletes what it made.
        const bool wanted = i >= base_ && At(i).state == State::Working;
        if (wanted && made) {
            At(i).state = State::Ready;
        } else {
            if (wanted) At(i).state = State::Failed;
            --held_;
            heldBytes_ -= size;
            if (made) {
                lock.unlock();
                ::unlink(prepared.c_str());
                lock.lock();
            }
        }
        // The slot's state changed: the scan may wait for it.
        ready_.notify_all();
    }
}
