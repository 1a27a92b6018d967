#pragma once

// The folder-change trigger of a task: which kinds of change start it, and
// the watches on its source folders (and a synchronising task's destination)
// that report them. All on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    // The task's change handler, called once per batch of changes.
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

private:
    void limitReached(const std::string& folder);

    std::vector<TNotifier> notifiers_;
    std::unique_ptr<platform::files::FolderWatch> watch_;  // one system descriptor for all folders
};
