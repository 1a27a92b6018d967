#pragma once

// What the run itself changed where it stores: each path is told to the
// task's folder monitor (a run's own change starts no run), and every file
// system the run wrote to is held open from its first change on, so that a
// flush at the end reaches all of them (versions and obsolete files may lie
// on another one than the copies) and reports every write the disk lost
// since then.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "platform/core/UniqueFd.h"

class TStoredChanges {
public:
    explicit TStoredChanges(const TTask& task) : task_(task) {}

    // True, for returns.
    bool Noted(const std::string& path)
    {
        task_.NoteOwnChange(path);
        changedSinceFlush_ = true;
        Watch(path);
        if (observer_) observer_(path);
        return true;
    }
    // Told of every change noted, after it (one observer).
    void Observe(std::function<void(const std::string& path)> observer) { observer_ = std::move(observer); }
    bool ChangedSinceFlush() const { return changedSinceFlush_; }

    struct Failure {
        std::string folder;  // a folder of the file system that lost writes
        int error = 0;
    };
    // Flushes every file system the run changed since the last flush; the
    // first that failed. A failure stays one for the rest of the run (what
    // was lost is not on the disk, whatever a later flush says): FlushFailed.
    std::optional<Failure> Flush();
    bool FlushFailed() const { return failure_.has_value(); }

private:
    // Holds the file system of the path's folder open, once per file system.
    void Watch(std::string_view path);

    struct System {
        dev_t device;
        std::string folder;
        platform::UniqueFd fd;
    };
    const TTask& task_;
    bool changedSinceFlush_ = false;
    std::string lastFolder_;  // looked at last: most changes follow in the same folder
    std::vector<System> systems_;
    std::optional<Failure> failure_;
    std::function<void(const std::string& path)> observer_;
};
