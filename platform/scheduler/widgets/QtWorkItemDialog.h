#pragma once

#include "platform/scheduler/WorkItemDialog.h"

namespace platform::scheduler {

// The property dialog as a modal Qt dialog, owned by the given window or
// the active one.
class QtWorkItemDialog final : public WorkItemDialog {
public:
    bool edit(WorkItem& item, QWidget* parent) override;
};

}  // namespace platform::scheduler
