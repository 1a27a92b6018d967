#pragma once

// The folder-change trigger of a task: its settings. The change notifiers
// that watch the source folders are added here with the folder monitor
// module.

#include <cstdint>

class TTask;

class TTaskFoldersMonitor {
public:
    explicit TTaskFoldersMonitor(TTask& task) : Task(&task) {}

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
};
