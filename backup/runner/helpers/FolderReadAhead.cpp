#include "backup/runner/helpers/FolderReadAhead.h"

#include <algorithm>

TFolderReadAhead::TFolderReadAhead(std::shared_ptr<THelperQueue> queue, TFolderLister lister,
                                   std::uint32_t wantedAttributes, TTargetLook look, Subfolders subfolders,
                                   std::size_t window)
    : lister_(std::move(lister)), wanted_(wantedAttributes), look_(std::move(look)),
      subfolders_(std::move(subfolders)), window_(std::max<std::size_t>(1, window)), queue_(std::move(queue))
{
}

TFolderReadAhead::~TFolderReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Its jobs not begun end at once.
    if (queue_) queue_->FinishQuietly(this);
}

void TFolderReadAhead::Expect(const std::vector<Folder>& folders)
{
    if (folders.empty()) return;
    std::size_t posting = 0;
    {
        std::lock_guard lock(mutex_);
        // Queued already by the helper that read their parent: they come in
        // this order, each followed by what was queued below it.
        auto queued = jobs_.begin();
        bool known = true;
        for (const Folder& folder : folders) {
            queued = std::find_if(queued, jobs_.end(), [&](const Job& j) {
                return j.state != State::Abandoned && j.folder.source == folder.source;
            });
            if (queued == jobs_.end()) {
                known = false;
                break;
            }
            ++queued;
        }
        if (known) return;
        // At the front: a depth-first scan visits a folder's subfolders
        // before anything expected earlier.
        jobs_.insert(jobs_.begin(), folders.size(), Job{});
        auto job = jobs_.begin();
        for (const Folder& folder : folders) (job++)->folder = folder;
        posting = ToPost();
    }
    Post(posting);
}

void TFolderReadAhead::Drop(Jobs::iterator job)
{
    if (job->state == State::Reading) {
        job->state = State::Abandoned;  // its helper lets it go
        return;
    }
    if (job->state == State::Done) {
        --read_;
        entries_ -= EntryCount(job->entries);
    }
    jobs_.erase(job);
}

TFolderEntries TFolderReadAhead::Take(const std::string& folder)
{
    std::unique_lock lock(mutex_);
    const auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) {
        return j.state != State::Abandoned && j.folder.source == folder;
    });
    // What was expected before it was passed over (filtered out, say).
    for (auto it = jobs_.begin(); it != job;) {
        const auto next = std::next(it);
        if (it->state != State::Abandoned) Drop(it);
        it = next;
    }
    if (job == jobs_.end()) {
        const std::size_t posting = ToPost();
        lock.unlock();
        Post(posting);
        return lister_(folder, wanted_);
    }
    // No helper has got to it: read here as one would, with the stored
    // copies looked at, so what is new is still known (and copied ahead).
    if (job->state == State::Queued) Read(job, lock);
    if (const std::size_t posting = ToPost()) {
        lock.unlock();
        Post(posting);
        lock.lock();
    }
    // While a helper reads it, the scan reads a later folder nobody has
    // started rather than wait.
    const auto nextQueued = [&] {
        if (Full()) return jobs_.end();
        return std::find_if(std::next(job), jobs_.end(), [](const Job& j) { return j.state == State::Queued; });
    };
    while (job->state != State::Done) {
        if (const auto queued = nextQueued(); queued != jobs_.end()) {
            Read(queued, lock);
            continue;
        }
        done_.wait(lock, [&] { return job->state == State::Done || nextQueued() != jobs_.end(); });
    }
    TFolderEntries entries = std::move(job->entries);
    jobs_.erase(job);
    --read_;
    entries_ -= EntryCount(entries);
    const std::size_t posting = ToPost();
    lock.unlock();
    Post(posting);
    return entries;
}

void TFolderReadAhead::ForEachReadNext(
    const std::function<void(const Folder& folder, const TFolderEntries& entries)>& visit)
{
    std::vector<const Job*> next;
    {
        std::lock_guard lock(mutex_);
        // A listing read has its subfolders queued right behind it: what is
        // read from the front on stays in visiting order as more is queued.
        for (Job& job : jobs_) {
            if (job.state == State::Abandoned || job.visited) continue;
            if (job.state != State::Done) break;
            job.visited = true;
            next.push_back(&job);
        }
    }
    // Only the scan's thread changes or drops a listing once it is read.
    for (const Job* job : next) visit(job->folder, job->entries);
}

std::size_t TFolderReadAhead::EntryCount(const TFolderEntries& entries)
{
    return entries.files.size() + entries.folders.size();
}

bool TFolderReadAhead::Full() const
{
    return read_ >= window_ || entries_ >= kMostEntries;
}

bool TFolderReadAhead::Room()
{
    // Waking idle helpers costs more than a listing: those stopped at a
    // full window go on once half of it is free, in a batch.
    if (!stalled_ || read_ > window_ / 2 || entries_ > kMostEntries / 2) return false;
    stalled_ = false;
    return true;
}

std::size_t TFolderReadAhead::ToPost()
{
    if (!queue_ || stopping_) return 0;
    // A full window stalls the helpers until the scan has taken half of it.
    if (Full()) stalled_ = true;
    if (stalled_ && !Room()) return 0;
    // No more at once than there are helpers; those posted find their
    // folders when they begin. Counted no further than that: a deep tree
    // queues many.
    const auto most = static_cast<std::size_t>(std::max(1, queue_->Threads()));
    std::size_t wanted = 0;
    for (auto it = jobs_.begin(); it != jobs_.end() && wanted < most; ++it) wanted += it->state == State::Queued;
    if (wanted <= posted_) return 0;
    const std::size_t more = wanted - posted_;
    posted_ += more;
    return more;
}

void TFolderReadAhead::Post(std::size_t jobs)
{
    for (; jobs > 0; --jobs) queue_->Post(this, [this](bool) { Help(); });
}

void TFolderReadAhead::Help()
{
    std::size_t posting = 0;
    {
        std::unique_lock lock(mutex_);
        --posted_;
        if (stopping_) return;
        if (Full()) {
            stalled_ = true;
            return;
        }
        const auto job =
            std::find_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::Queued; });
        if (job == jobs_.end()) return;
        Read(job, lock);
        // The next folder on the same helper, and those queued below this one.
        posting = ToPost();
    }
    Post(posting);
}

void TFolderReadAhead::Read(Jobs::iterator job, std::unique_lock<std::mutex>& lock)
{
    job->state = State::Reading;
    ++read_;
    const Folder folder = job->folder;
    lock.unlock();

    TFolderEntries entries = lister_(folder.source, wanted_);
    entries.paths.reserve(entries.files.size());
    for (const TDirEntry& file : entries.files) entries.paths.push_back(JoinPath(folder.source, file.name));
    if (look_ && !folder.destination.empty() && !entries.error) look_(folder.destination, entries);
    std::vector<Folder> below;
    if (subfolders_ && !entries.error) below = subfolders_(folder.source, entries);

    lock.lock();
    if (job->state == State::Abandoned) {
        jobs_.erase(job);
        --read_;
        return;
    }
    entries_ += EntryCount(entries);
    job->entries = std::move(entries);
    job->state = State::Done;
    // Right behind their folder: a depth-first scan visits them next.
    const auto after = std::next(job);
    for (Folder& sub : below) jobs_.insert(after, Job{std::move(sub), State::Queued, {}});
    done_.notify_all();
}
