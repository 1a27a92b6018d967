#pragma once

// Folders of a scan read ahead by the run's helpers (jobs on its queue). The scan
// says which folders it will visit next, in visiting order; the helpers list
// them (and look at where their files are stored) while the scan handles the
// folder before. A helper that has listed a folder queues its subfolders
// right behind it, as the scan will name them, so the helpers stay ahead
// of a depth-first scan instead of waiting for it at each folder. The scan takes each listing in turn and does everything
// else itself, so what it logs, stores, indexes and counts is what a single
// thread does. The helpers only read; a listing nobody takes is dropped
// unseen, errors included.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/runner/helpers/HelperQueue.h"
#include "backup/runner/files/FolderListing.h"

// A folder the scan will visit, read ahead of it: its path, and where its
// files are stored (empty: no look at them).
struct TReadAheadFolder {
    std::string source;
    std::string destination;
};

class TFolderReadAhead {
public:
    // Read by as many helpers of `queue` at once as it has; at most
    // `window` listings, and about kMostEntries entries in them, wait read.
    using Folder = TReadAheadFolder;
    // The subfolders the scan will visit below a listed folder, in its
    // visiting order; the same the scan passes to Expect. Called on helpers.
    using Subfolders = std::function<std::vector<Folder>(const std::string& folder, const TFolderEntries& entries)>;

    // Folders of a dozen files are listed in tens of microseconds: the
    // helpers stay far enough ahead that the scan does not wait for them.
    static constexpr std::size_t kWindow = 128;
    static constexpr std::size_t kMostEntries = 1 << 16;

    TFolderReadAhead(std::shared_ptr<THelperQueue> queue, TFolderLister lister, std::uint32_t wantedAttributes,
                     TTargetLook look, Subfolders subfolders = {}, std::size_t window = kWindow);
    // Ends its jobs and waits for those under way.
    ~TFolderReadAhead();
    TFolderReadAhead(const TFolderReadAhead&) = delete;
    TFolderReadAhead& operator=(const TFolderReadAhead&) = delete;

    // The subfolders of the folder just taken, in the order the scan visits
    // them: before anything expected earlier (unless a helper queued them).
    void Expect(const std::vector<Folder>& folders);
    // The folder's listing: read ahead, awaited while a helper reads it, or
    // read here when no helper has started on it.
    TFolderEntries Take(const std::string& folder);
    // Listings read that the scan comes to next, in its visiting order, each
    // once: those from the front of what is expected up to the first not
    // read yet. They stay valid until the scan takes them. On the scan's thread.
    void ForEachReadNext(const std::function<void(const Folder& folder, const TFolderEntries& entries)>& visit);

private:
    enum class State { Queued, Reading, Done, Abandoned };
    struct Job {
        Folder folder;
        State state = State::Queued;
        TFolderEntries entries;
        bool visited = false;  // by ForEachReadNext
    };
    using Jobs = std::list<Job>;

    // A helper's job: reads the first folder queued, room allowing.
    void Help();
    // The jobs to post for the folders queued now (under the lock); counted
    // as posted.
    std::size_t ToPost();
    // Posts that many jobs (without the lock).
    void Post(std::size_t jobs);
    // Reads a queued folder with the lock let go meanwhile (helpers, and the
    // scan while it waits for one).
    void Read(Jobs::iterator job, std::unique_lock<std::mutex>& lock);
    // Lets a listing go that the scan passed over (under the lock).
    void Drop(Jobs::iterator job);
    // Whether helpers stopped at the full window are to go on now (under the lock).
    bool Room();
    // Whether the listings read and not yet taken fill the window (under the lock).
    bool Full() const;
    static std::size_t EntryCount(const TFolderEntries& entries);

    const TFolderLister lister_;
    const std::uint32_t wanted_;
    const TTargetLook look_;
    const Subfolders subfolders_;
    const std::size_t window_;
    const std::shared_ptr<THelperQueue> queue_;

    std::mutex mutex_;
    std::condition_variable done_;   // the scan: a listing is read
    Jobs jobs_;                      // in visiting order
    std::size_t read_ = 0;           // listings read or being read, not yet taken
    std::size_t entries_ = 0;        // the entries of those read
    bool stalled_ = false;           // a helper stopped at the full window
    std::size_t posted_ = 0;         // jobs posted and not yet begun
    bool stopping_ = false;
};
