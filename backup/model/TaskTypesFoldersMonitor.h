#pragma once

// The folder-change trigger of a task: which kinds of change start it, and
// the watches on its source folders (and a synchronising task's destination)
// that report them. A run's own changes in those folders never start the
// task; anybody else's, during the run or after it, do. All on the main
// thread, but for OwnChanges().Note, which a run calls from its threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/TaskOwnChanges.h"

namespace platform::files {
class FolderWatch;
}

class TTask;

class TTaskFoldersMonitor {
public:
    explicit TTaskFoldersMonitor(TTask& task);
    ~TTaskFoldersMonitor();
    TTaskFoldersMonitor(const TTaskFoldersMonitor&) = delete;
    TTaskFoldersMonitor& operator=(const TTaskFoldersMonitor&) = delete;

    TTask* Task;  // the owner
    bool Use = false;
    bool DoWait = false;
    std::int32_t WaitSeconds = 0;
    bool MonitorFileName = false;
    bool MonitorFolderName = false;
    bool MonitorAttributes = false;
    bool MonitorSize = false;
    bool MonitorLastWrite = false;
    bool MonitorSecurity = false;

    // The task's change handler, called once per batch of changes that are
    // not the task's own.
    std::function<void()> OnChange;

    // One watched folder.
    struct TNotifier {
        std::string Folder;  // without a trailing "/"
        bool WatchSubtree = false;
        std::uint32_t Filter = 0;
        bool operator==(const TNotifier&) const = default;
    };
    const std::vector<TNotifier>& Notifiers() const { return notifiers_; }

    // The change kinds switched on (platform::files::FolderChangeKind bits).
    std::uint32_t GetFilter() const;

    // Stops every watch.
    void Clear();
    // Watches a folder for the kinds switched on; nothing when none is.
    void AddFolder(std::string_view path, bool watchSubtree);
    // Rebuilds the watches from the switches and the task's folders: every
    // source folder that exists now, and a synchronising task's destination
    // root. Folders that appear later wait for the next rebuild.
    void Update();

    // What the task's runs changed in the watched folders.
    TOwnChanges& OwnChanges() { return ownChanges_; }
    // A run starts: the last run's notes go. While the task runs, changes
    // that are not plainly its own wait for the run's end, when its notes
    // are complete.
    void RunStarts();
    // The run is over (or never got going): the changes that waited start
    // the task when any of them is not its own.
    void RunEnded();

private:
    void changed(const std::vector<std::string>& paths);
    void limitReached(const std::string& folder);

    TOwnChanges ownChanges_;
    std::set<std::string> held_;  // changed during the run; "" when changes were lost
    std::vector<TNotifier> notifiers_;
    std::unique_ptr<platform::files::FolderWatch> watch_;  // one system descriptor for all folders
};
