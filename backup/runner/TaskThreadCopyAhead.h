#pragma once

// New files of the folder a scan is in, copied ahead of it by helper
// threads, each into an unnamed file of its destination folder that no
// name leads to yet. The scan still judges, logs, stores and indexes every
// file in its order; where it stores a file a helper has copied, it only
// links the copy in (and while it waits for one under way, it makes a
// later copy itself). A copy the scan does not take is dropped unseen (an
// unnamed file leaves nothing behind), and a file a helper could not copy
// is copied by the scan itself, so every error the run reports is its own.
//
// Helpers start on a folder only once the scan has the destination folder
// open, stay a bounded number of files and bytes ahead of it, and hold
// while the run is paused. Where there are cores to spare, a helper out of
// work waits a moment for the next folder before it sleeps.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/runner/HelperThreads.h"
#include "backup/runner/HelperTurns.h"
#include "platform/core/UniqueFd.h"

class TCopyAhead {
public:
    // A file of the folder entered: its name, viewed in the scan's listing,
    // which stays until the scan leaves the folder (it drops the rest then).
    struct File {
        std::string_view name;
        std::int64_t size = 0;
    };
    struct Limits {
        std::size_t files = 64;              // copies made and not yet taken
        std::int64_t bytes = 256 << 20;      // their bytes (one larger file may go alone)

        // A run's limits: a share of bytes for each helper, so that large
        // files are copied side by side, not one after another.
        static Limits ForHelpers(int helpers)
        {
            Limits limits;
            limits.bytes *= std::max(1, helpers);
            return limits;
        }
    };
    // A copy made ahead: linked in as the destination's name in `folder`.
    struct Made {
        platform::UniqueFd copy;
        int folder = -1;  // valid until the scan enters another folder
    };

    // `cancel`: the run's stop flag; `hold`: returns once the run is not
    // paused (may be empty). Both are used on the helpers. Made on the
    // run's thread, so the helpers act as the user the run logged on as.
    // With `turns`, a helper copies only while it holds one of them.
    TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold, Limits limits,
               std::shared_ptr<THelperTurns> turns = {});
    TCopyAhead(int helpers, const std::atomic<bool>& cancel, std::function<void()> hold)
        : TCopyAhead(helpers, cancel, std::move(hold), Limits{})
    {
    }
    // Drops what was made and waits for the helpers.
    ~TCopyAhead();
    TCopyAhead(const TCopyAhead&) = delete;
    TCopyAhead& operator=(const TCopyAhead&) = delete;

    // The files of `sourceFolder` the scan may store next, in its order, all
    // going into `destinationFolder` (both ending in "/"); what was ahead for
    // the folder before is dropped.
    void Enter(std::string sourceFolder, std::string destinationFolder, std::vector<File> files);
    // The destination folder of what was entered ("" when nothing was).
    const std::string& DestinationFolder() const { return destinationFolder_; }
    // Whether Start was called for what was entered.
    bool Started() const { return started_; }
    // The destination folder, opened beneath the run's root: helpers start.
    void Start(platform::UniqueFd folder);
    // The scan stores the file now: its copy, waited for while a helper
    // makes it; nothing when no copy was made (the caller copies it, and
    // no helper will). Files entered before it that the scan passed over
    // are not copied any more.
    std::optional<Made> Take(std::string_view source, std::string_view destination);
    // Lets every copy made and not taken go and copies nothing more until
    // the next Enter; true when something was held.
    bool Drop();

private:
    enum class State { Waiting, Copying, Ready, Failed, Taken };
    struct Slot {
        File file;
        State state = State::Waiting;
        platform::UniqueFd copy;
    };

    void Help();
    // The next slot a helper may copy, or slots_.size() (under the lock).
    std::size_t Claimable() const;
    // Wakes every helper, also those waiting without sleeping.
    void WakeHelpers();
    // A helper out of work waits a moment for more without sleeping (the
    // lock let go meanwhile).
    void AwaitWorkBriefly(std::unique_lock<std::mutex>& lock);
    // Copies slot i with the lock let go meanwhile (helpers, and the scan
    // while it waits for one); `after` runs once the copy is done, unlocked.
    void Copy(std::size_t i, std::unique_lock<std::mutex>& lock, const std::function<void()>& after = {});
    // Under the lock: ends what is held, handing the copies out to be
    // closed with the lock let go.
    bool Clear(std::vector<platform::UniqueFd>& closed);

    const std::atomic<bool>& cancel_;
    const std::function<void()> hold_;
    const Limits limits_;
    const std::shared_ptr<THelperTurns> turns_;

    // Only the scan's thread touches these two.
    std::string destinationFolder_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable work_;   // helpers: a slot to copy, or stop
    std::condition_variable ready_;  // the scan: a slot it waits for is done
    std::vector<Slot> slots_;
    std::string sourceFolder_;
    std::shared_ptr<const platform::UniqueFd> folder_;  // null until started
    std::uint64_t generation_ = 0;  // moves on at every Enter and Drop
    std::atomic<std::uint64_t> current_{0};  // generation_, read by copies under way
    std::size_t next_ = 0;          // helpers claim from here
    std::size_t cursor_ = 0;        // the scan has taken everything before
    std::size_t held_ = 0;          // slots copying or ready
    std::int64_t heldBytes_ = 0;
    std::size_t idle_ = 0;          // helpers waiting for a slot
    bool scanWaits_ = false;        // for a slot a helper copies
    bool stopping_ = false;
    std::atomic<std::uint64_t> posted_{0};  // moves on where helpers get work
    const bool spins_;
    THelperThreads helpers_;  // last: its threads start once the rest is made
};
