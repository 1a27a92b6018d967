#pragma once

// What a task's own runs changed in the folders its monitor watches, each
// path as the run left it: stored files, index files, log lines, folders
// made and files removed. The monitor asks it whether a reported change is
// the task's own: a path still as its note says changed through the task
// alone; a path changed since (by anybody else) did not. Notes come from
// the run's threads, look-ups from the main thread.

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TOwnChanges {
public:
    // The watched folders; notes outside them are not kept. Empty: none.
    void SetWatched(std::vector<std::string> folders);
    // Forgets every note (a new run starts).
    void Clear();
    // The path, a file or folder or nothing any more, as the caller has
    // just left it.
    void Note(const std::string& path);
    // The path is as its note left it. A temporary name of the copy routine,
    // or the system's name of an unnamed file, that is gone again counts as
    // the task's own when the task changed something in its folder. An empty
    // path (changes were lost) never does.
    bool IsOwn(const std::string& path) const;

private:
    // What a note remembers of a path.
    struct Stamp {
        bool exists = false;
        bool folder = false;
        unsigned long long device = 0, inode = 0;
        unsigned mode = 0, owner = 0, group = 0;
        // Not compared for folders: entries made in them change these.
        long long size = 0, modified = 0, changed = 0;
        bool operator==(const Stamp& other) const;
    };
    static Stamp stampOf(const std::string& path);

    bool watched(const std::string& path) const;

    mutable std::mutex mutex_;
    std::vector<std::string> watched_;
    std::unordered_map<std::string, Stamp> notes_;
    std::unordered_set<std::string> folders_;  // the folders of noted paths
};
