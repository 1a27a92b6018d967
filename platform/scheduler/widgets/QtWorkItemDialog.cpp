/*
 * Runs the property dialog modally on a work item and copies the edited triggers back only after
 * OK, so Cancel leaves the item unchanged.
 */
#include "platform/scheduler/widgets/QtWorkItemDialog.h"

#include <QApplication>

#include "platform/scheduler/widgets/WorkItemPropertiesDialog.h"

namespace platform::scheduler {

bool QtWorkItemDialog::edit(WorkItem& item, QWidget* parent)
{
    WorkItemPropertiesDialog dialog(item, parent ? parent : QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return false;
    item.triggers = dialog.triggers();
    return true;
}

}  // namespace platform::scheduler
