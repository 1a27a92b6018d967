#include "backup/ui/taskprop/TaskPropAutorunPages.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/model/MSScheduler.h"
#include "backup/model/TaskTypes.h"

TAutoRunPage::TAutoRunPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}

TInternalSchedulePage::TInternalSchedulePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}

void TInternalSchedulePage::LoadSkipMissed(TTask&) {}
void TInternalSchedulePage::StoreSkipMissed(TTask&) {}
void TInternalSchedulePage::UpdateSchedulesListBox() {}
void TInternalSchedulePage::InternalScheduleListBoxClick() {}

TMediaDetectPage::TMediaDetectPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("MediaDetectUseCheckBox");
    auto* drives = new QTreeWidget(this);
    drives->setObjectName("MediaDetectListView");
    drives->setRootIsDecorated(false);
    Body()->addWidget(drives);
}

void TMediaDetectPage::LoadMediaDetect(TTask&) {}
void TMediaDetectPage::StoreMediaDetect(TTask&) {}

bool TMediaDetectPage::DriveRowSelected() const
{
    const auto* drives = findChild<QTreeWidget*>("MediaDetectListView");
    return drives && !drives->selectedItems().isEmpty();
}

TFolderMonitorPage::TFolderMonitorPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("FolderMonitorUseCheckBox");
}

void TFolderMonitorPage::LoadFolderMonitor(TTask&) {}
void TFolderMonitorPage::StoreFolderMonitor(TTask&) {}

TMSSchedulePage::TMSSchedulePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex) {}

TMSSchedulePage::~TMSSchedulePage() = default;

void TMSSchedulePage::CreateSchedulerLink(TTask& task)
{
    if (TaskSchedulerAvailable()) {
        link_ = std::make_unique<TTaskSchedulerControl>(task.Name, task.ID);
        UpdateMSTaskSchedulerView();
        return;
    }
    for (const char* name : {"MSScheduleAddButton", "MSScheduleRemoveButton"})
        if (auto* button = findChild<QPushButton*>(name)) button->setEnabled(false);
}

void TMSSchedulePage::UpdateMSTaskSchedulerView() {}
