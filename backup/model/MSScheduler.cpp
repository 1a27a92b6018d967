/*
 * Ties a backup task to its item in the system scheduler: finds it, creates or edits it through a
 * dialog, removes it and describes its triggers. A control looks its item up once, when
 * constructed, and its other methods then act on the remembered name, where an empty name means
 * not scheduled. The store behind it is the one passed in, else the installed one, else a system
 * store. Whether scheduling is available is a separate process-wide flag.
 */
#include "backup/model/MSScheduler.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/core/ProgramFolder.h"
#include "platform/scheduler/ScheduleService.h"
#include "platform/scheduler/WorkItemDialog.h"
#include "platform/ui/MessageBox.h"

namespace scheduler = platform::scheduler;

namespace {

// Guards installedStore; the availability flag is atomic and does without it.
std::mutex storeMutex;
std::shared_ptr<scheduler::WorkItemStore> installedStore;
std::atomic<bool> schedulerAvailable{false};

std::shared_ptr<scheduler::WorkItemStore> currentStore()
{
    {
        std::lock_guard lock(storeMutex);
        if (installedStore) return installedStore;
    }
    // Made outside the lock and not kept, so each call without an installed store makes its own.
    return scheduler::makeSystemWorkItemStore(kWorkItemPrefix);
}

// Generated identifiers are hex digits; anything else could leave the unit
// folder or change what the unit name means.
bool isPlainIdentifier(const std::string& id)
{
    // Letters and digits of ASCII alone pass: "4F0a" does, while "../x" and the empty text don't.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

void showSystemError(const std::error_code& error)
{
    platform::ui::showMessage(GetLangString("Error", "strError"), error.message(), platform::ui::MessageIcon::Error);
}

}  // namespace

TTaskSchedulerControl::TTaskSchedulerControl(std::string taskName, std::string taskID,
                                             std::shared_ptr<scheduler::WorkItemStore> scheduler)
    : TaskName(std::move(taskName)), TaskID(std::move(taskID)), Scheduler(scheduler ? std::move(scheduler) : currentStore())
{
    FindWorkItem();
}

void TTaskSchedulerControl::FindWorkItem()
{
    if (!Scheduler || TaskID.empty()) return;
    std::vector<std::string> names;
    // A set error code means failure here and in the other store calls. The name then stays empty,
    // as for a task without an item.
    if (Scheduler->list(names)) return;
    for (const std::string& name : names)
        if (name.find(TaskID) != std::string::npos && Scheduler->isTaskItem(name)) WorkItemName = name;
}

void TTaskSchedulerControl::AddOrEditWorkItem(QWidget* parent)
{
    if (!Scheduler) return;
    const auto dialog = scheduler::currentWorkItemDialog();
    if (!WorkItemName.empty()) {
        scheduler::WorkItem item;
        if (const std::error_code ec = Scheduler->open(WorkItemName, item)) {
            showSystemError(ec);
            return;
        }
        if (!dialog->edit(item, parent)) return;
        if (const std::error_code ec = Scheduler->save(item)) showSystemError(ec);
        return;
    }

    const std::string name = kWorkItemPrefix + TaskID;
    scheduler::WorkItem item;
    // The identifier is tested first, so one that fails never reaches the store as part of a name.
    if (!isPlainIdentifier(TaskID) || Scheduler->add(name, item)) {
        platform::ui::beep();
        return;
    }
    item.description = "Vellumkeep (" + TaskName + ", ID " + TaskID + ")";
    item.setCommand(platform::programFile().string(), {"/RunTaskById=" + TaskID, "/ExitWhenIdle"}, GetProgramFolder());
    dialog->edit(item, parent);  // saved whatever the answer, as a new item always is
    if (Scheduler->save(item)) {
        platform::ui::beep();
        return;
    }
    // Remembered only after a successful save; until then the control still counts as not
    // scheduled.
    WorkItemName = name;
}

void TTaskSchedulerControl::RemoveWorkItem()
{
    if (!Scheduler || WorkItemName.empty()) return;
    // On failure the name is kept, so the removal can be tried again.
    if (Scheduler->remove(WorkItemName)) {
        platform::ui::beep();
        return;
    }
    WorkItemName.clear();
}

std::string TTaskSchedulerControl::GetTriggersText() const
{
    std::string result = GetLangString("Not scheduled.", "strMsSchedulerNotScheduled");
    if (!Scheduler || WorkItemName.empty()) return result;
    result.clear();
    scheduler::WorkItem item;
    // Each trigger's text ends in a carriage return. An item that can't be opened leaves the
    // result empty and so reads the same as one without triggers.
    if (!Scheduler->open(WorkItemName, item))
        for (const scheduler::TimerTrigger& trigger : item.triggers) result += scheduler::describeTrigger(trigger) + "\r";
    if (result.empty()) result = GetLangString("No triggers set.", "strMsSchedulerNoTriggersSet");
    return result;
}

std::shared_ptr<scheduler::WorkItemStore> InstallWorkItemStore(std::shared_ptr<scheduler::WorkItemStore> store)
{
    std::lock_guard lock(storeMutex);
    // The swap hands the previous store back to the caller, who can install it again later.
    // Installing null brings back the system store; controls already built keep the store they
    // hold.
    std::swap(installedStore, store);
    return store;
}

int IsScheduleServiceRunning()
{
    return scheduler::scheduleServiceState();
}

int IsTaskSchedulerAvailable()
{
    // Only the NT family's branch has a counterpart here.
    if (OSVersionInfo().dwPlatformId == VER_PLATFORM_WIN32_NT) return IsScheduleServiceRunning();
    return 1;
}

bool TaskSchedulerAvailable()
{
    return schedulerAvailable;
}

void MSSchedulerUnitInitialization()
{
    // State 0 is the one that counts as available. The flag is false until this has run, and a
    // later call replaces an overridden value.
    schedulerAvailable = IsTaskSchedulerAvailable() == 0;
}

void OverrideTaskSchedulerAvailable(bool available)
{
    schedulerAvailable = available;
}
