#include "platform/scheduler/WorkItemDialog.h"

#include "platform/core/ServiceSlot.h"

namespace platform::scheduler {
namespace {

// Leaves the item untouched and returns false, which callers see as Cancel.
class NoWorkItemDialog final : public WorkItemDialog, public StandInService {
public:
    bool edit(WorkItem&, QWidget*) override { return false; }
};

ServiceSlot<WorkItemDialog>& dialogSlot()
{
    // Created on first use, so it does not depend on the initialisation order of other globals.
    static ServiceSlot<WorkItemDialog> slot([] { return std::shared_ptr<WorkItemDialog>(std::make_shared<NoWorkItemDialog>()); });
    return slot;
}

}  // namespace

std::shared_ptr<WorkItemDialog> currentWorkItemDialog()
{
    return dialogSlot().currentShowing();
}

std::shared_ptr<WorkItemDialog> installWorkItemDialog(std::shared_ptr<WorkItemDialog> dialog)
{
    return dialogSlot().install(std::move(dialog));
}

}  // namespace platform::scheduler
