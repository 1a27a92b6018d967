#pragma once

// Autorun and Schedule with its pages: Internal Schedule, Media SmartDetect,
// Folder Monitor and the system scheduler (the Hot Key page is with General).

#include <array>
#include <memory>
#include <string>

#include "backup/ui/taskprop/TaskPropPage.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class TReadDrivesThread;
class TTaskScheduleItem;
class TTaskSchedulerControl;
struct TVolumeDetails;

namespace platform::files {
class VolumeArrivalWatch;
}

class TAutoRunPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpAutoRun;
    explicit TAutoRunPage(TTaskPropertiesForm& form);

    // Each shows the node at the selected node's index plus its offset and
    // focuses that page.
    void AutoRunInternalSchedulerLabelClick();
    void AutoRunMediaDetectLabelClick();
    void AutoRunFolderMonitorLabelClick();
    void AutoRunHotKeyLabelClick();
    void AutoRunTaskSchedulerLabelClick();

private:
    void showSubPage(int offset);
};

class TInternalSchedulePage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpInternalSchedule;
    explicit TInternalSchedulePage(TTaskPropertiesForm& form);

    // InternalScheduleSkipMissedCheckBox from the task.
    void LoadSkipMissed(TTask& task);
    void StoreSkipMissed(TTask& task);
    // One row per schedule item, ticked when the item is enabled.
    void UpdateSchedulesListBox();
    // Modify and Remove follow the selection.
    void InternalScheduleListBoxClick();
    // The row's tick becomes its item's Enabled at once.
    void InternalScheduleListBoxClickCheck(QListWidgetItem* row);
    void InternalScheduleAddButtonClick();
    void InternalScheduleModifyButtonClick();
    void InternalScheduleRemoveButtonClick();
    // A click on the first label of this page or of the scheduler page.
    void TaskScheduleRadioButtonClick();

    QListWidget* ListBox() const { return list_; }
    // The item a row stands for; null when it is no longer in the task's list.
    TTaskScheduleItem* RowItem(const QListWidgetItem* row) const;

private:
    QListWidget* list_ = nullptr;
    bool filling_ = false;
};

class TMediaDetectPage : public TTaskPropPage {
public:
    static constexpr TTaskPropPageIndex kIndex = tpMediaDetect;
    explicit TMediaDetectPage(TTaskPropertiesForm& form);
    ~TMediaDetectPage() override;

    void LoadMediaDetect(TTask& task);
    void StoreMediaDetect(TTask& task);
    // A row of the drive list is selected (MediaDetectAddButton follows it).
    bool DriveRowSelected() const;

    // ---- Handlers ----
    // The first showing lists the drives.
    void MediaDetectTabSheetShow();
    // Lists the drives on a worker; the list is disabled until the listing
    // ends. A reload asked for meanwhile runs after it.
    void MediaDetectReloadDrives();
    void MediaDetectAddNewDrive(const TVolumeDetails& volume);
    void MediaDetectAddButtonClick();
    void MediaDetectTestButtonClick();
    // A change of the mounted volumes: the timer lists them again.
    void HandleDeviceChange();
    void SmartDetectDeviceArrivalTimerTimer();
    // Ends the SmartDetect test that MediaDetectTestButtonClick began.
    void SmartDetectTestTimerTimer();

    QTreeWidget* ListView() const { return list_; }
    QTimer* DeviceArrivalTimer() const { return arrivalTimer_; }
    QTimer* SmartDetectTestTimer() const { return testTimer_; }
    // The watch of the mount table (null when it cannot be watched).
    platform::files::VolumeArrivalWatch* MountWatch() const { return mountWatch_.get(); }
    bool ListingDrives() const { return reader_ != nullptr; }

    bool DriveListLoaded = false;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void driveListingEnded(const std::string& failure);
    void stopDriveListing();

    QTreeWidget* list_ = nullptr;
    QWidget* listPanel_ = nullptr;
    QTimer* arrivalTimer_ = nullptr;
    QTimer* testTimer_ = nullptr;
    std::unique_ptr<TReadDrivesThread> reader_;
    std::unique_ptr<platform::files::VolumeArrivalWatch> mountWatch_;
    bool reloadPending_ = false;
    bool closed_ = false;
    bool testing_ = false;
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
    void MSScheduleAddButtonClick();
    void MSScheduleRemoveButtonClick();
    // The work item's triggers, one per line.
    void UpdateMSTaskSchedulerView();
    TTaskSchedulerControl* SchedulerLink() const { return link_.get(); }

private:
    bool linked() const;

    QPlainTextEdit* memo_ = nullptr;
    QLabel* unavailable_ = nullptr;
    std::unique_ptr<TTaskSchedulerControl> link_;
};
