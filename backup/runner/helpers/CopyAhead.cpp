#include "backup/runner/helpers/CopyAhead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/runner/helpers/BriefLock.h"
#include "backup/runner/files/PathHelpers.h"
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
