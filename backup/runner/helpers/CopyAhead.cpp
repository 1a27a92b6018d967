#include "backup/runner/helpers/CopyAhead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/runner/helpers/BriefLock.h"
#include "backup/runner/storage/LocalStorageSupport.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;

TCopyAhead::TCopyAhead(std::shared_ptr<THelperQueue> queue, const std::atomic<bool>& cancel,
                       std::function<void()> hold, Limits limits, EarlyFolder early, Product product)
    : cancel_(cancel), hold_(std::move(hold)), limits_(limits), queue_(std::move(queue)), early_(std::move(early)),
      make_(product.make ? std::move(product.make) : Maker(files::copyToUnnamedFile)),
      suffix_(std::move(product.suffix))
{
}

TCopyAhead::TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold, Limits limits,
                       std::shared_ptr<THelperTurns> turns, EarlyFolder early, Product product)
    : TCopyAhead(helpers > 0 ? std::make_shared<THelperQueue>(helpers, std::move(turns)) : nullptr, cancel,
                 std::move(hold), limits, std::move(early), std::move(product))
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
    // Its jobs not begun end at once.
    if (queue_) queue_->FinishQuietly(this);
}

void TCopyAhead::Add(std::string sourceFolder, std::string destinationFolder, std::vector<File> files)
{
    std::size_t posting = 0;
    {
        std::lock_guard lock(mutex_);
        auto batch = std::make_unique<Batch>();
        batch->source = std::move(sourceFolder);
        batch->destination = std::move(destinationFolder);
        for (File& file : files) slots_.push_back(Slot{std::move(file), batch.get(), State::Waiting, {}});
        batch->end = End();
        batches_.push_back(std::move(batch));
        // Jobs looking for work find it at their next look.
        if (!files.empty()) posting = ToPost();
    }
    Post(posting);
}

bool TCopyAhead::EnterAdded(const std::string& sourceFolder)
{
    std::vector<platform::UniqueFd> closed;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        // The scan left the folder it was in, whether it said so or not.
        if (entered_) PopFront(closed);
        entered_ = false;
        // Folders added before it were passed over (filtered out, say); a
        // folder not added at all comes after all of them.
        const auto it = std::find_if(batches_.begin(), batches_.end(),
                                     [&](const auto& batch) { return batch->source == sourceFolder; });
        found = it != batches_.end();
        for (std::size_t passed = static_cast<std::size_t>(it - batches_.begin()); passed > 0; --passed)
            PopFront(closed);
        if (found) {
            entered_ = true;
            destinationFolder_ = batches_.front()->destination;
        }
    }
    if (!found) destinationFolder_.clear();
    started_ = false;
    return found;
}

void TCopyAhead::Enter(std::string sourceFolder, std::string destinationFolder, std::vector<File> files)
{
    std::vector<platform::UniqueFd> closed;
    {
        std::lock_guard lock(mutex_);
        Clear(closed);
    }
    destinationFolder_ = destinationFolder;
    started_ = false;
    Add(std::move(sourceFolder), std::move(destinationFolder), std::move(files));
    std::lock_guard lock(mutex_);
    entered_ = true;
}

void TCopyAhead::Leave()
{
    std::vector<platform::UniqueFd> closed;
    {
        std::lock_guard lock(mutex_);
        if (entered_) PopFront(closed);
        entered_ = false;
    }
    destinationFolder_.clear();
    started_ = false;
}

void TCopyAhead::Start(platform::UniqueFd folder)
{
    started_ = true;
    if (!folder) return;
    bool waited = false;
    std::size_t posting = 0;
    {
        std::lock_guard lock(mutex_);
        if (!entered_) return;
        Batch& batch = *batches_.front();
        // Made ahead: its copies went there already.
        if (batch.folder) return;
        batch.folder = std::make_shared<const platform::UniqueFd>(std::move(folder));
        batch.linksAhead = limits_.helpersLink;
        // Otherwise its files could be copied before: nobody waits for this.
        waited = !early_ || batch.noEarly;
        if (waited) posting = ToPost();
    }
    if (waited) WakeHelpers();
    Post(posting);
}

void TCopyAhead::CloseLater(std::vector<platform::UniqueFd>& copies)
{
    std::size_t posting = 0;
    {
        std::lock_guard lock(mutex_);
        std::move(copies.begin(), copies.end(), std::back_inserter(toClose_));
        posting = ToPost();
    }
    copies.clear();
    Post(posting);
}

std::vector<TCopyAhead::Folder> TCopyAhead::FoldersToMake(const std::function<bool(const std::string&)>& wanted)
{
    std::vector<Folder> folders;
    std::lock_guard lock(mutex_);
    // Up to twice as far as the helpers may copy, so that a folder is there
    // before they come to it between two calls; the scan's own folder it
    // makes itself.
    const std::size_t reach = cursor_ + 2 * limits_.files;
    std::size_t start = base_;
    for (std::size_t b = 0; b < batches_.size() && start < reach; start = batches_[b++]->end) {
        Batch& batch = *batches_[b];
        if ((b == 0 && entered_) || batch.named || batch.folder || batch.end == start || !wanted(batch.source))
            continue;
        batch.named = true;
        folders.push_back({batch.source, batch.destination});
    }
    return folders;
}

void TCopyAhead::FolderMade(const std::string& destinationFolder, platform::UniqueFd folder)
{
    if (!folder) return;
    std::size_t posting = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(batches_.begin(), batches_.end(), [&](const auto& batch) {
            return batch->named && !batch->folder && batch->destination == destinationFolder;
        });
        if (it == batches_.end()) return;
        (*it)->folder = std::make_shared<const platform::UniqueFd>(std::move(folder));
        (*it)->linksAhead = limits_.helpersLink;
        posting = ToPost();
    }
    Post(posting);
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

void TCopyAhead::PopFront(std::vector<platform::UniqueFd>& closed)
{
    if (batches_.empty()) return;
    const std::size_t end = batches_.front()->end;
    // Left because the run stops: what it never came to was not stored.
    const bool stopping = cancel_.load();
    for (; base_ < end; ++base_) {
        Slot& slot = slots_.front();
        if (stopping && slot.state == State::Linked && slot.batch->folder)
            Unlink(slot.batch->folder->get(), StoredName(slot.file), slot.device, slot.inode);
        // A copy under way finds its slot gone when it is done, and settles then.
        if (slot.state == State::Ready) {
            closed.push_back(std::move(slot.copy));
            --held_;
            heldBytes_ -= slot.file.size;
        }
        slots_.pop_front();
    }
    liveBase_.store(base_, std::memory_order_relaxed);
    batches_.pop_front();
    next_ = std::max(next_, base_);
    cursor_ = std::max(cursor_, base_);
}

bool TCopyAhead::Clear(std::vector<platform::UniqueFd>& closed)
{
    const bool held = held_ > 0;
    live_.store(++generation_, std::memory_order_relaxed);
    for (Slot& slot : slots_) {
        if (slot.copy) closed.push_back(std::move(slot.copy));
        if (slot.state == State::Linked && slot.batch->folder)
            Unlink(slot.batch->folder->get(), StoredName(slot.file), slot.device, slot.inode);
    }
    std::move(toClose_.begin(), toClose_.end(), std::back_inserter(closed));
    toClose_.clear();
    base_ = End();
    liveBase_.store(base_, std::memory_order_relaxed);
    slots_.clear();
    batches_.clear();
    entered_ = false;
    next_ = cursor_ = base_;
    held_ = 0;
    heldBytes_ = 0;
    return held;
}

namespace {

// folder + name + suffix == path, without putting them together.
bool IsIn(std::string_view path, std::string_view folder, std::string_view name, std::string_view suffix = {})
{
    return path.size() == folder.size() + name.size() + suffix.size() && path.starts_with(folder)
           && path.ends_with(suffix) && path.substr(folder.size(), name.size()) == name;
}

}  // namespace

std::optional<TCopyAhead::Made> TCopyAhead::Take(std::string_view source, std::string_view destination)
{
    std::vector<platform::UniqueFd> closed;
    std::optional<Made> made;
    std::size_t posting = 0;
    {
        std::unique_lock lock = LockBriefly(mutex_);
        if (!entered_) return std::nullopt;
        const Batch& batch = *batches_.front();
        std::size_t found = std::max(cursor_, base_);
        while (found < batch.end
               && !(IsIn(source, batch.source, At(found).file.name)
                    && IsIn(destination, batch.destination, At(found).file.name, suffix_)))
            ++found;
        if (found == batch.end) return std::nullopt;
        // What the scan passed over is not stored by it: not copied any more,
        // and what was made of it is let go. A helper still copying one
        // finds it taken when it is done.
        for (std::size_t passed = std::max(cursor_, base_); passed < found; ++passed) {
            Slot& slot = At(passed);
            if (slot.state == State::Ready) {
                closed.push_back(std::move(slot.copy));
                --held_;
                heldBytes_ -= slot.file.size;
            }
            if (slot.state != State::Failed) slot.state = State::Taken;
        }
        cursor_ = found + 1;
        const auto underWay = [&] { return At(found).state == State::Copying || At(found).state == State::Linking; };
        if (underWay()) {
            scanWaits_ = true;
            // While a helper copies it, the scan copies a later file nobody
            // has started rather than sleep; a link is brief.
            while (underWay()) {
                const bool copying = At(found).state == State::Copying;
                if (const std::size_t later = copying ? Claimable() : End(); later < End()) {
                    Copy(later, lock);
                    continue;
                }
                ready_.wait(lock, [&] {
                    return !underWay() || (At(found).state == State::Copying && Claimable() < End());
                });
            }
            scanWaits_ = false;
        }
        Slot& slot = At(found);
        if (slot.state == State::Linked && batch.folder)
            made = Made{{}, batch.folder->get(), true, slot.source, slot.device, slot.inode};
        if (slot.state == State::Ready) {
            --held_;
            heldBytes_ -= slot.file.size;
            made = Made{std::move(slot.copy), batch.folder ? batch.folder->get() : -1, false, slot.source};
        }
        slot.state = State::Taken;
        // Room for one more: jobs looking for work go on at their next look
        // (a wake-up would cost the scan more than the file); one is posted
        // only when none looks.
        posting = ToPost();
    }
    Post(posting);
    return made;
}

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
        result = make_(source, folder->get(), options, copy);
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

void TCopyAhead::Unlink(int folder, const std::string& name, dev_t device, ino_t inode)
{
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == device
        && now.st_ino == inode)
        ::unlinkat(folder, name.c_str(), 0);
}

platform::UniqueFd EarlyCopyFolder(const files::BeneathRoot& root, const std::string& destinationFolder)
{
    const std::string wanted = localstorage::WithoutTrailingSlash(destinationFolder);
    for (std::filesystem::path folder = wanted;; folder = folder.parent_path()) {
        std::error_code ec;
        platform::UniqueFd opened = root.open(folder, O_PATH | O_DIRECTORY, 0, ec);
        struct stat status {};
        if (opened && folder != wanted && (::fstat(opened.get(), &status) != 0 || (status.st_mode & S_ISGID) != 0))
            return {};
        if (opened || ec != std::errc::no_such_file_or_directory || !folder.has_relative_path()
            || !root.relativeOf(folder.parent_path()))
            return opened;
    }
}
