#pragma once

// What the run itself changed where it stores: each path is told to the
// task's folder monitor (a run's own change starts no run), and whether
// anything changed since it was last flushed to the disk.

#include <string>

#include "backup/model/TaskTypes.h"

class TStoredChanges {
public:
    explicit TStoredChanges(const TTask& task) : task_(task) {}

    // True, for returns.
    bool Noted(const std::string& path)
    {
        task_.NoteOwnChange(path);
        changedSinceFlush_ = true;
        return true;
    }
    bool ChangedSinceFlush() const { return changedSinceFlush_; }
    void Flushed() { changedSinceFlush_ = false; }

private:
    const TTask& task_;
    bool changedSinceFlush_ = false;
};
