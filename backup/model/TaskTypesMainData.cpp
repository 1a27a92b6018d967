/*
 * Keeps the program's tasks and groups in memory, loads them from the registry, saves them back,
 * and passes run, stop, suspend, schedule, media and hot-key requests on to the matching tasks.
 * LoadTasks notes in saveState_ what is stored; SaveTasks uses those notes to skip unchanged tasks
 * and to delete the keys of removed ones. A reload replaces every task object, and those still
 * running move to retired_ until their run ends. Starting a task can pump events, so loops that
 * start tasks go by index and re-read the count.
 */
#include "backup/model/TaskTypesMainData.h"

#include <algorithm>
#include <set>
#include <utility>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/model/Utils.h"
#include "platform/registry/RegistryDatabase.h"
#include "backup/model/language.h"
#include "platform/ui/MessageBox.h"

namespace {

TaskRunFinisher& runFinisher()
{
    static TaskRunFinisher finisher;
    return finisher;
}

// Ends the task's run, if any, so that the task can go.
void finishRun(TTask& task)
{
    if (!task.Thread) return;
    if (const TaskRunFinisher& finisher = runFinisher())
        finisher(task);
    else
        task.Thread->Terminate();
}

std::string taskKey(const std::string& id)
{
    return std::string(kSectionTasks.view()) + "\\" + id;
}

bool startsWithDigit(const std::string& name)
{
    return !name.empty() && name.front() >= '0' && name.front() <= '9';
}

// One millisecond, in days.
constexpr double kOneMillisecond = 1.0 / 86400000.0;

// When the task's error flag expires; an unknown unit gives 0, long passed.
platform::TDateTime autoResetExpiry(const TTask& task)
{
    // A TDateTime counts days, so each value is divided by how many of its unit make a day: 90
    // minutes add 90 / 1440 = 0.0625.
    const double value = task.FlagAutoResetValue;
    switch (task.FlagAutoResetUnit) {
    case ertuSeconds: return task.ErrorTime + value / 86400.0;
    case ertuMinutes: return task.ErrorTime + value / 1440.0;
    case ertuHours: return task.ErrorTime + value / 24.0;
    case ertuDays: return task.ErrorTime + value;
    }
    return 0;
}

}  // namespace

TaskRunFinisher InstallTaskRunFinisher(TaskRunFinisher finisher)
{
    std::swap(runFinisher(), finisher);
    return finisher;
}

// ---- TTasksList ----

TTasksList::~TTasksList()
{
    for (std::unique_ptr<TTask>& task : tasks_) {
        task->Disarm();
        finishRun(*task);
        task.reset();
    }
}

std::unique_ptr<TTask> TTasksList::Extract(const TTask& task)
{
    // Matches by address, not by ID; the caller becomes the owner, or gets null when the task is
    // not in this list.
    const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const auto& t) { return t.get() == &task; });
    if (it == tasks_.end()) return nullptr;
    std::unique_ptr<TTask> taken = std::move(*it);
    tasks_.erase(it);
    return taken;
}

std::vector<std::unique_ptr<TTask>> TTasksList::ExtractAll()
{
    return std::exchange(tasks_, {});
}

void TTasksList::CheckSchedules()
{
    CheckSchedules(platform::now());
}

void TTasksList::CheckSchedules(platform::TDateTime now)
{
    // By index: a start may pump events that add tasks.
    for (std::size_t i = 0; i < tasks_.size(); ++i) tasks_[i]->CheckSchedules(now);
}

bool TTasksList::ContainsID(const std::string& id) const
{
    return std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& task) { return task->ID == id; });
}

// ---- TMainData ----

TMainData::TMainData() = default;

TMainData::~TMainData()
{
    // All handlers go before the first run is finished: the handler set by retire erases from
    // retired_, which would upset the loop below.
    for (std::unique_ptr<TTask>& task : retired_) task->OnRunEnded = nullptr;
    for (std::unique_ptr<TTask>& task : retired_) finishRun(*task);
}

std::string TMainData::AllTasksText()
{
    return GetLangString("All Tasks", "strAllTasks");
}

bool TMainData::GroupMatches(const std::string& group, const TTask& task)
{
    // The translated "All Tasks" text acts as a group name that takes in every task, whatever its
    // own group.
    return group == task.BelongToGroup || group == AllTasksText();
}

template <class Visit>
void TMainData::forEachInGroup(const std::string& group, Visit visit) const
{
    const std::string all = AllTasksText();
    for (std::size_t i = 0; i < Tasks.Count(); ++i) {
        TTask& task = Tasks[i];
        if (group == task.BelongToGroup || group == all) visit(task);
    }
}

void TMainData::LoadTasks()
{
    Groups.clear();
    TSafeRegistry reg;
    if (reg.openKey(kSectionGroups, false)) {
        const std::vector<std::string> names = reg.getValueNames();
        // The first name alone decides which form is read. Numbered values are fetched as "0",
        // "1", "2" and so on, so the order of getValueNames does not matter; a missing number
        // gives an empty group name.
        if (!names.empty() && startsWithDigit(names.front())) {
            for (std::size_t i = 0; i < names.size(); ++i) Groups.push_back(reg.ReadStringDef(std::to_string(i), ""));
        } else {
            // The older form: the names are the groups; the next save numbers them.
            for (const std::string& name : names) {
                Groups.push_back(name);
                reg.deleteValue(name);
            }
        }
    }
    reg.closeKey();

    retire(Tasks.ExtractAll());
    saveState_.Clear();
    if (reg.openKeyReadOnly(kSectionTasks)) {
        const std::vector<std::string> names = reg.getKeyNames();
        reg.closeKey();
        for (const std::string& name : names) {
            auto task = std::make_unique<TTask>();
            task->LoadFromRegistry(taskKey(name));
            // Noted under the ID the task now carries, not the key name it was read from, because
            // SaveTasks builds its keys from the ID.
            saveState_.NoteStored(*task, taskKey(task->ID));
            Tasks.Add(std::move(task));
        }
    }

    // Only the first load runs the start hook and trims the logs; later reloads skip both. The
    // hook comes first, so tasks it adds are seen by the trimming loop.
    if (!loaded_) {
        if (const auto& loaded = TasksLoadedAtStart()) loaded(*this);
        for (TTask& task : Tasks)
            if (task.Logger) task.Logger->TrimAtProgramStart();
    }
    loaded_ = true;
}

std::function<void(TMainData&)>& TMainData::TasksLoadedAtStart()
{
    static std::function<void(TMainData&)> loaded;
    return loaded;
}

void TMainData::retire(std::vector<std::unique_ptr<TTask>> tasks)
{
    for (std::unique_ptr<TTask>& task : tasks) {
        task->Disarm();
        if (!task->Running && !task->Thread) continue;  // destroyed here
        TTask* raw = task.get();
        // The handler looks the task up by address, as positions in retired_ shift. The erase
        // destroys the task, so raw must not be used after it. The handler also holds this
        // TMainData, which is why the destructor clears it.
        raw->OnRunEnded = [this, raw] {
            const auto it =
                std::find_if(retired_.begin(), retired_.end(), [raw](const auto& t) { return t.get() == raw; });
            if (it != retired_.end()) retired_.erase(it);
        };
        retired_.push_back(std::move(task));
    }
}

SaveResult TMainData::SaveTasks(bool everyTask)
{
    try {
        TSafeRegistry reg;
        if (reg.openKey(kSectionGroups, true)) {
            const std::size_t listed = reg.getValueNames().size();
            // Deletes surplus numbers left by a longer list: with 5 values stored and 3 groups
            // now, "3" and "4" go and "0" to "2" are rewritten.
            for (std::size_t i = Groups.size(); i < listed; ++i) reg.deleteValue(std::to_string(i));
            for (std::size_t i = 0; i < Groups.size(); ++i) reg.WriteStringSafe(std::to_string(i), Groups[i]);
        }
        reg.closeKey();

        // Only what this program stored and then removed goes; keys other
        // writers added meanwhile stay.
        const std::set<std::string> noted = saveState_.Noted();
        // The loop walks its own copy of the ids, so Forget can change the notes meanwhile.
        for (const std::string& id : noted) {
            if (Tasks.ContainsID(id)) continue;
            if (reg.keyExists(taskKey(id))) reg.deleteKey(taskKey(id));
            saveState_.Forget(id, taskKey(id));
        }
        SaveResult result;
        for (TTask& task : Tasks) {
            const std::string key = taskKey(task.ID);
            if (!everyTask && !saveState_.ChangedSinceNote(task, key)) continue;
            saveState_.Remember(task.ID);
            try {
                if (!task.SaveToRegistry(key)) {
                    // A task that is not saved whole does not stop the others: its failure joins
                    // the result and the loop goes on.
                    saveState_.Unsettle(key);
                    result.add(SaveResult::failed("task \"" + task.Name + "\" was not saved whole"));
                }
            } catch (...) {
                saveState_.Unsettle(key);
                throw;
            }
        }
        return result;
    } catch (const platform::registry::DatabaseError& error) {
        return SaveResult::failed(error.what());
    }
}

int TMainData::GetRunningTasksCount(const std::string& group) const
{
    int count = 0;
    forEachInGroup(group, [&](TTask& task) { count += task.Running ? 1 : 0; });
    return count;
}

bool TMainData::IsGroupRunning(const std::string& group) const
{
    return GetRunningTasksCount(group) > 0;
}

int TMainData::GetTasksCount(const std::string& group) const
{
    int count = 0;
    forEachInGroup(group, [&](TTask&) { ++count; });
    return count;
}

bool TMainData::HasIdleTasks(const std::string& group) const
{
    bool idle = false;
    // Stays false for a group without tasks, and is not the opposite of IsGroupRunning: both are
    // true when only some tasks run.
    forEachInGroup(group, [&](TTask& task) { idle = idle || !task.Running; });
    return idle;
}

TTask* TMainData::FindTaskByID(const std::string& id) const
{
    // There is no early exit, so if two tasks share an ID the last in the list is returned.
    TTask* found = nullptr;
    for (TTask& task : Tasks)
        if (task.ID == id) found = &task;
    return found;
}

void TMainData::RunTaskByName(const std::string& name, bool manual)
{
    // By index: a start may pump events.
    for (std::size_t i = 0; i < Tasks.Count(); ++i) {
        TTask& task = Tasks[i];
        if (task.Name == name && !task.Running) task.Run(manual);
    }
}

void TMainData::RunTaskByID(const std::string& id, bool manual)
{
    TTask* task = FindTaskByID(id);
    if (task && !task->Running) task->Run(manual);
}

void TMainData::RunGroup(const std::string& group, bool manual)
{
    for (std::size_t i = 0; i < Tasks.Count(); ++i) {
        TTask& task = Tasks[i];
        // Running is read when the loop gets to the task, so one that an earlier start has set
        // going is not started twice.
        if (GroupMatches(group, task) && !task.Running) task.Run(manual);
    }
}

void TMainData::StopGroup(const std::string& group)
{
    forEachInGroup(group, [](TTask& task) {
        if (task.Running) task.Stop();
    });
}

void TMainData::SuspendGroup(const std::string& group)
{
    // The second test counts running tasks in the whole list, so one running task anywhere is
    // enough to suspend this group. With nothing running the call changes nothing.
    const bool suspend = IsGroupRunning(group) || IsGroupRunning(AllTasksText());
    forEachInGroup(group, [suspend](TTask& task) {
        // Resumes nothing: only a task that is not yet suspended changes.
        if (suspend && !task.IsSuspended()) task.SetSuspended(true);
    });
}

void TMainData::ApplyGlobalSuspend()
{
    for (TTask& task : Tasks) task.ApplyGlobalSuspend();
}

void TMainData::CheckSchedules()
{
    Tasks.CheckSchedules();
}

void TMainData::RunAtSystemStartup()
{
    for (std::size_t i = 0; i < Tasks.Count(); ++i)
        if (!Tasks[i].Running) Tasks[i].RunAtSystemStartup();
}

void TMainData::RunAtProgramStartup()
{
    for (std::size_t i = 0; i < Tasks.Count(); ++i)
        if (!Tasks[i].Running) Tasks[i].RunAtProgramStartup();
}

void TMainData::RunAtSystemShutdown()
{
    for (std::size_t i = 0; i < Tasks.Count(); ++i)
        if (!Tasks[i].Running) Tasks[i].RunAtSystemShutdown();
}

void TMainData::MediaArrived(const std::string& mountPoint)
{
    const TVolumeIdentity volume = CurrentVolumesProvider()->VolumeAt(mountPoint);
    for (std::size_t i = 0; i < Tasks.Count(); ++i)
        Tasks[i].MediaArrived(volume.DriveLetter, volume.VolumeLabel, volume.SerialNumber);
}

// ---- Hot keys ----

void TMainData::RegisterHotKeys()
{
    HotKeyRegistrar* registrar = MainHotKeyRegistrar();
    if (!registrar) return;
    // The whole id range is released first, so a key registered earlier does not block its own new
    // registration, and keys of removed tasks go.
    for (int id = kFirstTaskHotKeyId; id <= kLastTaskHotKeyId; ++id) registrar->UnregisterHotKey(id);
    if (!registrar->IsSupported()) return;

    // slot moves on only after a successful registration, so a refused key leaves no gap: if the
    // second of three keys is refused, the first and third get slots 0 and 1.
    std::size_t slot = 0;
    for (const TTask& task : Tasks) {
        if (task.HotKey == 0) continue;
        if (slot >= HotKeys.size()) {
            // Every slot is taken: the key is refused like one the desktop refuses.
            platform::ui::showMessage(GetLangString("Error", "strError"),
                                      GetLangString("Hoy key registering failed!", "strTaskPropHotKeyRegFail"),
                                      platform::ui::MessageIcon::Error);
            continue;
        }
        std::uint16_t key = 0;
        unsigned modifiers = 0;
        ShortCutToHotKey(task.HotKey, key, modifiers);
        if (!registrar->RegisterHotKey(static_cast<int>(slot), modifiers, key)) {
            platform::ui::showMessage(GetLangString("Error", "strError"),
                                      GetLangString("Hoy key registering failed!", "strTaskPropHotKeyRegFail"),
                                      platform::ui::MessageIcon::Error);
            continue;
        }
        HotKeys[slot].Id = static_cast<std::int32_t>(slot);
        HotKeys[slot].TaskID = task.ID;
        ++slot;
    }
}

bool TMainData::IsHotKeyFree(std::uint16_t shortcut)
{
    HotKeyRegistrar* registrar = MainHotKeyRegistrar();
    if (!registrar || !registrar->IsSupported()) return false;
    std::uint16_t key = 0;
    unsigned modifiers = 0;
    ShortCutToHotKey(shortcut, key, modifiers);
    return registrar->ProbeHotKey(modifiers, key);
}

bool TMainData::HandleHotKey(int id)
{
    bool handled = false;
    // Walks a copy of the slots because the run below can pump events, and those may lead to
    // RegisterHotKeys rewriting HotKeys.
    for (const THotRec& slot : std::array<THotRec, kHotKeySlots>(HotKeys)) {
        if (slot.Id != id) continue;
        TTask* task = FindTaskByID(slot.TaskID);
        if (!task) continue;
        handled = true;
        // ID and flag are copied before the start, since the task may be gone when RunTaskByID
        // returns. A task that was already running is not started again, yet the key still counts
        // as handled and the window still comes forward.
        const std::string taskId = task->ID;
        const bool bringToFront = task->HotKeyBringToFront;
        RunTaskByID(taskId, true);
        if (bringToFront && BringToFront) BringToFront();
    }
    return handled;
}

// ---- Error flags ----

bool TMainData::ResetErrorFlags()
{
    return ResetErrorFlags(platform::now());
}

bool TMainData::ResetErrorFlags(platform::TDateTime now)
{
    bool changed = false;
    for (TTask& task : Tasks) {
        if (!task.ErrorFlag || !task.FlagAutoReset) continue;
        const platform::TDateTime expiry = autoResetExpiry(task);
        // The millisecond of slack absorbs rounding in the day fractions: an error at 12:00 with
        // 10 minutes set clears from 12:09:59.999, so a check at exactly 12:10 does not miss it.
        if (now < expiry - kOneMillisecond) continue;
        task.ErrorFlag = false;
        task.ErrorTime = 0;
        changed = true;
    }
    return changed;
}
