#pragma once

// What this program last read or wrote of each task: a copy of the task's
// stored keys, kept in a private database in memory. A save writes only the
// tasks that changed here since, and deletes only the tasks removed here, so
// that what other writers stored meanwhile (a REGEDIT4 import, a second
// start) stays. Main thread.

#include <memory>
#include <set>
#include <string>

class TTask;

namespace platform::registry {
class Database;
}

class TTaskSaveState {
public:
    // Forgets every task (a new load begins).
    void Clear();
    // Notes the task just loaded from its keys under `key` as stored.
    void NoteStored(TTask& task, const std::string& key);
    // Whether the task, to be saved under `key`, differs from what was noted
    // of it (or nothing was); noted afterwards is the task as it is now.
    bool ChangedSinceNote(TTask& task, const std::string& key);
    // The next ChangedSinceNote of the task answers true (its save failed).
    void Unsettle(const std::string& key);
    // The task is no one this program stored any more.
    void Forget(const std::string& id, const std::string& key);
    // The task is one this program stores (a new one, once saved).
    void Remember(const std::string& id) { noted_.insert(id); }
    const std::set<std::string>& Noted() const { return noted_; }

private:
    platform::registry::Database& scratch();

    std::shared_ptr<platform::registry::Database> scratch_;
    std::set<std::string> noted_;
};
