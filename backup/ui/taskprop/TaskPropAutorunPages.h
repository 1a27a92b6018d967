#pragma once

// Autorun and Schedule with its pages: Internal Schedule, Media SmartDetect,
// Folder Monitor and the system scheduler (the Hot Key page is with General).

#include <array>
#include <memory>
#include <string>

#include "backup/ui/taskprop/TaskPropPage.h"

class TTaskSchedulerControl;

class TAutoRunPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpAutoRun;
    explicit TAutoRunPage(TTaskPropertiesForm& form);
};

class TInternalSchedulePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpInternalSchedule;
    explicit TInternalSchedulePage(TTaskPropertiesForm& form);

    // InternalScheduleSkipMissedCheckBox from the task.
    void LoadSkipMissed(TTask& task);
    void StoreSkipMissed(TTask& task);
    void UpdateSchedulesListBox();
    void InternalScheduleListBoxClick();
};

class TMediaDetectPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpMediaDetect;
    explicit TMediaDetectPage(TTaskPropertiesForm& form);

    void LoadMediaDetect(TTask& task);
    void StoreMediaDetect(TTask& task);
    // A row of the drive list is selected (MediaDetectAddButton follows it).
    bool DriveRowSelected() const;

    bool DriveListLoaded = false;
    // One drive row as the drive-listing thread hands it over.
    std::array<std::string, 5> DriveRow;
};

class TFolderMonitorPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpFolderMonitor;
    explicit TFolderMonitorPage(TTaskPropertiesForm& form);

    void LoadFolderMonitor(TTask& task);
    void StoreFolderMonitor(TTask& task);
};

class TMSSchedulePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpMSSchedule;
    explicit TMSSchedulePage(TTaskPropertiesForm& form);
    ~TMSSchedulePage() override;

    // The last load step: makes the link to the task's work item (name and
    // identifier as at opening) when the scheduler is available, else
    // disables the two buttons.
    void CreateSchedulerLink(TTask& task);
    void UpdateMSTaskSchedulerView();
    TTaskSchedulerControl* SchedulerLink() const { return link_.get(); }

private:
    std::unique_ptr<TTaskSchedulerControl> link_;
};
