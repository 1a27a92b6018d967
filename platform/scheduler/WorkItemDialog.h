#pragma once

// The work item's property dialog, where the user sets its triggers. The
// program installs the Qt dialog; tests install a scripted fake.

#include <memory>

#include "platform/scheduler/WorkItem.h"

class QWidget;

namespace platform::scheduler {

class WorkItemDialog {
public:
    virtual ~WorkItemDialog() = default;
    // Shows the item modally. OK: true, and the item holds the user's
    // changes. Cancel: false, and the item is as it was.
    virtual bool edit(WorkItem& item, QWidget* parent) = 0;
};

// The installed dialog, else a stand-in that changes nothing and answers
// Cancel.
std::shared_ptr<WorkItemDialog> currentWorkItemDialog();
// Installs a dialog (nothing: the stand-in again); returns the one before.
std::shared_ptr<WorkItemDialog> installWorkItemDialog(std::shared_ptr<WorkItemDialog> dialog);

}  // namespace platform::scheduler
