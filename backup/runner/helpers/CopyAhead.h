#pragma once

// New files a scan will store, copied ahead of it by the run's helpers, each
// into an unnamed file that no name leads to yet. The scan names the folder
// it enters and, ahead of time, the folders it will visit after it (in its
// visiting order); the helpers copy in that order, across folders. The scan
// still judges, logs, stores and indexes every file in its order; where it
// stores a file a helper has copied, it only links the copy in (and while
// it waits for one under way, it makes a later copy itself). A copy the scan
// does not take is dropped unseen (an unnamed file leaves nothing behind),
// and a file a helper could not copy is copied by the scan itself, so every
// error the run reports is its own.
//
// The run may make the destination folders of folders added ahead of the
// scan. Helpers link the copies for such a folder in as soon as they are
// made, and likewise in the scan's own folder once it is open, a few files
// ahead of the scan (each under its name only while that name is free), so
// that the scan finds them stored; one the scan then passes over stays, a
// whole copy of its source. One the scan never came to (the run stopped, or
// everything made ahead was dropped) is removed again: the run did not
// store it, and the scan stores it itself if it comes to it later.
//
// A copy is made in its destination folder once the scan has it open; for a
// folder it has not opened yet, only with an opener for early copies: in the
// folder, or in the nearest folder above it that is there (which a folder
// still to be made takes its defaults from). Helpers stay a bounded number of
// files and bytes ahead of the scan, and hold while the run is paused.
//
// The helpers are jobs on the run's helper queue, no more at once than it
// has threads. A job goes on while it finds work, and looks again every
// little while once it runs out: the scan frees room at every file it takes,
// and waking a sleeping thread would cost it more than that. It ends after a
// longer while with nothing to do, or at once when other jobs wait for the
// queue's threads; the scan posts another when it adds work then.
//
// The scan's side is in CopyAhead.cpp, the helpers' (finding work, copying,
// linking) in CopyAheadWork.cpp.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "backup/model/FileUtils.h"
#include "backup/runner/helpers/HelperQueue.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/ThrottledCopy.h"

namespace platform::files {
class BeneathRoot;
}

class TCopyAhead {
public:
    struct File {
        std::string name;
        std::int64_t size = 0;
    };
    struct Limits {
        std::size_t files = 64;              // copies made and not yet taken
        std::int64_t bytes = 256 << 20;      // their bytes (one larger file may go alone)
        bool helpersLink = true;             // in a folder open or made ahead; else the scan links

        // A run's limits: a share of bytes for each helper, so that large
        // files are copied side by side, not one after another.
        static Limits ForHelpers(int helpers)
        {
            Limits limits;
            limits.bytes *= std::max(1, helpers);
            return limits;
        }
    };
    // A copy made ahead: linked in as the destination's name in `folder`,
    // or `linked` there by a helper already.
    struct Made {
        platform::UniqueFd copy;
        int folder = -1;  // valid until the scan leaves the folder
        bool linked = false;
        // The source as it was looked at just before it was read for the
        // copy: a move deletes it only while it is still that file.
        TFileFacts source;
        // Linked in: the file it became.
        dev_t device = 0;
        ino_t inode = 0;
        // Removes a copy linked in (the scan does not keep it after all),
        // only while its name still leads to that very file.
        void RemoveLinked(const std::string& name) const { Unlink(folder, name, device, inode); }
    };
    struct Folder {
        std::string source;       // ends in "/"
        std::string destination;  // ends in "/"
    };
    // Where copies for a destination folder (ending in "/") the scan has not
    // opened yet are made; invalid when nowhere (they wait for the scan to
    // open it then). Called on the helpers.
    using EarlyFolder = std::function<platform::UniqueFd(const std::string& destinationFolder)>;

    // What a helper makes of a source: a whole file in an unnamed file of
    // the open folder, its writes flushed; 0, EOPNOTSUPP where the folder
    // has no unnamed files (the scan then stores everything itself), else
    // the error (the scan stores that file itself). Called on the helpers.
    using Maker = std::function<int(const std::string& source, int folder,
                                    const platform::files::CopyOptions& options, platform::UniqueFd& made)>;
    // What helpers make and the names it is stored under: by default a copy
    // under the source's name; else `make`'s file under the source's name
    // followed by `suffix`.
    struct Product {
        Maker make;
        std::string suffix;
    };

    // `cancel`: the run's stop flag; `hold`: returns once the run is not
    // paused (may be empty). Both are used on the helpers. Made on the
    // run's thread, so the helpers act as the user the run logged on as.
    // Without a queue the scan does everything itself.
    TCopyAhead(std::shared_ptr<THelperQueue> queue, const std::atomic<bool>& cancel, std::function<void()> hold,
               Limits limits, EarlyFolder early = {}, Product product = {});
    // With a queue of its own: `helpers` threads, working only while they
    // hold one of `turns` (if any).
    TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold, Limits limits,
               std::shared_ptr<THelperTurns> turns = {}, EarlyFolder early = {}, Product product = {});
    TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold)
        : TCopyAhead(helpers, cancel, std::move(hold), Limits{})
    {
    }
    // Drops what was made and waits for the helpers.
    ~TCopyAhead();
    TCopyAhead(const TCopyAhead&) = delete;
    TCopyAhead& operator=(const TCopyAhead&) = delete;

    // A folder the scan visits after every folder added before (both paths
    // ending in "/"), with the files it may store there, in its order.
    void Add(std::string sourceFolder, std::string destinationFolder, std::vector<File> files);
    // The scan enters a folder added before: what was added for the folders
    // before it is let go. False when it was not added (everything added is
    // let go then).
    bool EnterAdded(const std::string& sourceFolder);
    // The scan enters a folder not added before, with the files it may store
    // next; everything added or entered before is let go.
    void Enter(std::string sourceFolder, std::string destinationFolder, std::vector<File> files);
    // The scan is done with the files of the folder it entered: what was
    // made of them and not taken goes. The folders added after it stay.
    void Leave();
    // The destination folder of what was entered ("" when nothing was).
    const std::string& DestinationFolder() const { return destinationFolder_; }
    // Whether Start was called for what was entered.
    bool Started() const { return started_; }
    // The destination folder of what was entered, opened beneath the run's
    // root: copies for it are made there from now on.
    void Start(platform::UniqueFd folder);
    // The scan stores the file now: its copy, waited for while a helper
    // makes or links it; nothing when no copy was made (the caller copies
    // it, and no helper will). Files of the folder before it that the scan passed
    // over are not copied any more. A copy made before Start comes with no
    // folder (-1): it can be linked in anywhere on its drive.
    std::optional<Made> Take(std::string_view source, std::string_view destination);
    // Copies the scan has linked in (all of `copies`), closed by a helper:
    // their writes were flushed when they were made.
    void CloseLater(std::vector<platform::UniqueFd>& copies);
    // The folders added after the scan's own whose destination folders the
    // helpers will soon copy into and nobody has made yet, of those `wanted`
    // takes (one it does not take yet is asked about again next time); each
    // is named once.
    std::vector<Folder> FoldersToMake(const std::function<bool(const std::string& sourceFolder)>& wanted);
    // Such a destination folder, made (or found there) and opened: the
    // copies for it are linked in as they are made. Invalid: left to the scan.
    void FolderMade(const std::string& destinationFolder, platform::UniqueFd folder);
    // Lets every copy made and not taken go, and everything entered and
    // added; true when something was held.
    bool Drop();

private:
    enum class State { Waiting, Copying, Ready, Linking, Linked, Failed, Taken };
    struct Batch {
        std::string source;       // ends in "/"
        std::string destination;  // ends in "/"
        std::size_t end = 0;      // past its last slot
        std::shared_ptr<const platform::UniqueFd> folder;  // once the scan has it open
        std::shared_ptr<const platform::UniqueFd> early;   // where copies go before that
        bool noEarly = false;  // nowhere: its copies wait for the folder
        bool named = false;    // by FoldersToMake
        bool linksAhead = false;  // open or made ahead: helpers link its copies in
    };
    struct Slot {
        File file;
        Batch* batch = nullptr;
        State state = State::Waiting;
        platform::UniqueFd copy;
        bool nameTaken = false;  // a helper found its name taken: left to the scan
        // Once linked in: the file it became.
        dev_t device = 0;
        ino_t inode = 0;
        TFileFacts source;  // once made
    };

    // A job on the queue: copies, links and closes while there is work.
    void Help(bool helper);
    // The jobs to post now, counted as posted (under the lock): one more
    // while there is work, none idle, and fewer at work than the queue's threads.
    std::size_t ToPost();
    // Posts that many jobs (without the lock).
    void Post(std::size_t jobs);
    // Whether a job has anything to do (under the lock); what it found.
    bool FindWork(std::size_t& i, bool& link) const;
    // Slot i, counted from the first ever added (under the lock).
    Slot& At(std::size_t i) { return slots_[i - base_]; }
    std::size_t End() const { return base_ + slots_.size(); }
    // The next slot a helper may copy, or End() (under the lock).
    std::size_t Claimable() const;
    void WakeHelpers();
    static constexpr std::size_t kLinkDistance = 8;
    // The next copy a helper may link in ahead of the scan, or End() (under the lock).
    std::size_t Linkable() const;
    // Links slot i's copy in under its name, with the lock let go meanwhile.
    void Link(std::size_t i, std::unique_lock<std::mutex>& lock);
    // Copies slot i with the lock let go meanwhile (helpers, and the scan
    // while it waits for one).
    void Copy(std::size_t i, std::unique_lock<std::mutex>& lock);
    // Under the lock: lets the first folder go, handing its copies out to be
    // closed with the lock let go.
    void PopFront(std::vector<platform::UniqueFd>& closed);
    // Removes a copy linked in that the scan never came to, only while its
    // name still leads to that very file.
    static void Unlink(int folder, const std::string& name, dev_t device, ino_t inode);
    // The name a source's file is stored under.
    std::string StoredName(const File& file) const { return file.name + suffix_; }
    // Under the lock: ends everything held, likewise.
    bool Clear(std::vector<platform::UniqueFd>& closed);

    const std::atomic<bool>& cancel_;
    const std::function<void()> hold_;
    const Limits limits_;
    const std::shared_ptr<THelperQueue> queue_;
    const EarlyFolder early_;
    const Maker make_;
    const std::string suffix_;

    // Only the scan's thread touches these two.
    std::string destinationFolder_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable work_;   // idle jobs: a slot to copy, or stop
    std::condition_variable ready_;  // the scan: a slot it waits for is done
    std::deque<std::unique_ptr<Batch>> batches_;  // in the scan's order
    bool entered_ = false;           // the first batch is the scan's folder
    std::deque<Slot> slots_;         // of the batches, in order
    std::vector<platform::UniqueFd> toClose_;  // linked in, for a helper to close
    std::size_t base_ = 0;           // the index of slots_.front()
    std::uint64_t generation_ = 0;   // moves on at every Drop
    std::atomic<std::uint64_t> live_{0};  // generation_, read by copies under way
    std::atomic<std::size_t> liveBase_{0};  // base_, likewise
    std::size_t next_ = 0;          // helpers claim from here
    std::size_t cursor_ = 0;        // the scan has taken everything before
    std::size_t held_ = 0;          // slots copying, ready or linking
    std::int64_t heldBytes_ = 0;
    std::size_t posted_ = 0;        // jobs posted and not yet begun
    std::size_t working_ = 0;       // jobs begun and not yet ended
    std::size_t idle_ = 0;          // of those, the ones looking for work
    bool scanWaits_ = false;        // for a slot a helper copies
    bool refused_ = false;          // the drive has no unnamed files
    bool stopping_ = false;
};

// Where copies made ahead for a destination folder (ending in "/") go before
// the scan has opened it: the folder, or the nearest one above it beneath the
// root that is there, which a folder the run makes takes its inherited access
// lists from as well (and a copy can be linked in anywhere on the same
// drive). Invalid where that nearest folder hands its group down: the run
// gives the folders it makes the source's mode, and a file made in one of
// them would not get that group.
platform::UniqueFd EarlyCopyFolder(const platform::files::BeneathRoot& root, const std::string& destinationFolder);
