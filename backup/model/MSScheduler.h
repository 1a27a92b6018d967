#pragma once

// The link between a task and its work item in the system's scheduler: a
// pair of systemd user units named by the task identifier
// ("vellumkeep-<ID>.service" and ".timer") that start the program with
// "/RunTaskById=<ID>" and "/ExitWhenIdle". The task dialog's scheduler page
// makes one control per opening; the buttons are enabled only when the
// scheduler was found running at program start.

#include <memory>
#include <string>

#include "platform/scheduler/WorkItemStore.h"

class QWidget;

// The unit name prefix of the program's work items.
inline constexpr const char* kWorkItemPrefix = "vellumkeep-";

class TTaskSchedulerControl {
public:
    // Stores the two texts and looks the task's work item up in `scheduler`
    // (nothing: the installed store, else the system's).
    TTaskSchedulerControl(std::string taskName, std::string taskID,
                          std::shared_ptr<platform::scheduler::WorkItemStore> scheduler = nullptr);

    // The last work item, in byte order, that is a task item and whose name
    // holds TaskID.
    void FindWorkItem();
    // Opens the property dialog of the work item; without one, creates it,
    // opens the dialog and saves it whatever the dialog answered. A failed
    // create or first save beeps and leaves WorkItemName empty.
    void AddOrEditWorkItem(QWidget* parent = nullptr);
    // Deletes the work item; when its units could not be removed it beeps
    // and keeps WorkItemName.
    void RemoveWorkItem();
    // One line per trigger, each ended by a carriage return; "No triggers
    // set." for an item without any, "Not scheduled." without an item.
    std::string GetTriggersText() const;

    std::string WorkItemName;  // empty while the task has no work item
    std::string TaskName;
    std::string TaskID;
    std::shared_ptr<platform::scheduler::WorkItemStore> Scheduler;
};

// The store the controls use (nothing: the system's again); returns the one
// installed before. For tests of the windows that make controls.
std::shared_ptr<platform::scheduler::WorkItemStore> InstallWorkItemStore(
    std::shared_ptr<platform::scheduler::WorkItemStore> store);

// 0 when the scheduler can be used, else a non-zero code.
int IsTaskSchedulerAvailable();
int IsScheduleServiceRunning();

// Decided once at program start, before any window exists.
bool TaskSchedulerAvailable();
void MSSchedulerUnitInitialization();
// Tests of the windows decide it themselves.
void OverrideTaskSchedulerAvailable(bool available);
