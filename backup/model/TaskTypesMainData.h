#pragma once

// The backup program's application data: the group names, every task and
// the table of the tasks' global hot keys. Everything that starts, stops or
// finds tasks by name, identifier or group goes through it. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/model/SaveResult.h"
#include "backup/model/TaskSaveState.h"
#include "backup/model/TaskTypes.h"
#include "platform/core/DateTime.h"

struct THotRec {
    std::int32_t Id = 0;
    std::string TaskID;
};

inline constexpr std::size_t kHotKeySlots = 100;

// The ordered, owning list of tasks. Destroying it destroys its tasks in
// list order; a running one is stopped and its worker joined first.
class TTasksList {
public:
    TTasksList() = default;
    ~TTasksList();
    TTasksList(const TTasksList&) = delete;
    TTasksList& operator=(const TTasksList&) = delete;

    std::size_t Count() const { return tasks_.size(); }
    TTask& operator[](std::size_t i) const { return *tasks_[i]; }
    TTask& Add(std::unique_ptr<TTask> task) { return *tasks_.emplace_back(std::move(task)); }
    // Takes the task out of the list without destroying it.
    std::unique_ptr<TTask> Extract(const TTask& task);
    std::vector<std::unique_ptr<TTask>> ExtractAll();

    void CheckSchedules();
    void CheckSchedules(platform::TDateTime now);
    bool ContainsID(const std::string& id) const;

    // Walks the tasks themselves, in list order.
    class Iterator {
    public:
        using Inner = std::vector<std::unique_ptr<TTask>>::const_iterator;
        explicit Iterator(Inner it) : it_(it) {}
        TTask& operator*() const { return **it_; }
        Iterator& operator++()
        {
            ++it_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        Inner it_;
    };
    Iterator begin() const { return Iterator(tasks_.begin()); }
    Iterator end() const { return Iterator(tasks_.end()); }

private:
    std::vector<std::unique_ptr<TTask>> tasks_;
};

// Ends a running task's run and waits for its worker: what a task needs
// before it may be destroyed. Installed by the runner.
using TaskRunFinisher = std::function<void(TTask&)>;
TaskRunFinisher InstallTaskRunFinisher(TaskRunFinisher finisher);

class TMainData {
public:
    TMainData();
    ~TMainData();
    TMainData(const TMainData&) = delete;
    TMainData& operator=(const TMainData&) = delete;

    std::vector<std::string> Groups;
    TTasksList Tasks;
    std::array<THotRec, kHotKeySlots> HotKeys{};

    // Replaces groups and tasks by those in the registry. Tasks that leave
    // the list are disarmed at once and destroyed when no run uses them.
    // The first load also trims each task's log file.
    void LoadTasks();
    // Called at the program's first load of the tasks, before their logs are
    // read at start (long logs take a while): what the runs about to start
    // need can be begun beside that.
    static std::function<void(TMainData&)>& TasksLoadedAtStart();
    // Writes the groups, the tasks changed here since they were loaded or
    // saved, and deletes the tasks removed here; tasks other writers stored
    // meanwhile stay as they are. A database error stops the save and is
    // returned; it is never thrown. `everyTask` writes the unchanged tasks
    // too (settings kept aside hold them all).
    SaveResult SaveTasks(bool everyTask = false);

    int GetRunningTasksCount(const std::string& group) const;
    bool IsGroupRunning(const std::string& group) const;
    int GetTasksCount(const std::string& group) const;
    bool HasIdleTasks(const std::string& group) const;
    TTask* FindTaskByID(const std::string& id) const;

    void RunTaskByName(const std::string& name, bool manual);
    void RunTaskByID(const std::string& id, bool manual);
    void RunGroup(const std::string& group, bool manual);
    void StopGroup(const std::string& group);
    void SuspendGroup(const std::string& group);
    void ApplyGlobalSuspend();
    void CheckSchedules();
    void RunAtSystemStartup();
    void RunAtProgramStartup();
    void RunAtSystemShutdown();
    // A volume was mounted there.
    void MediaArrived(const std::string& mountPoint);

    void RegisterHotKeys();
    // Whether the desktop would take the shortcut now (the main window's
    // registrar probes it); a key one of our identifiers holds is not free.
    static bool IsHotKeyFree(std::uint16_t shortcut);
    bool HandleHotKey(int id);
    // With HotKeyBringToFront: shows the main window; set by the window.
    std::function<void()> BringToFront;

    bool ResetErrorFlags();
    bool ResetErrorFlags(platform::TDateTime now);

    // Whether the group argument selects the task: its own group, or the
    // text of "All Tasks", compared exactly.
    static bool GroupMatches(const std::string& group, const TTask& task);
    static std::string AllTasksText();

    // Tasks dropped by a reload whose runs still go on.
    std::size_t RetiredCount() const { return retired_.size(); }

private:
    template <class Visit>
    void forEachInGroup(const std::string& group, Visit visit) const;
    void retire(std::vector<std::unique_ptr<TTask>> tasks);

    bool loaded_ = false;
    TTaskSaveState saveState_;
    std::vector<std::unique_ptr<TTask>> retired_;
};
